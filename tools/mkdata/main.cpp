// mkdata: builds mesgtext.dbf and captions.dbf (with their index tags) from the reviewable
// text files in data/. One row a line, fields split by "|"; "#" starts a comment line.
//   mkdata MESGTEXT.txt CAPTIONS.txt OUTDIR
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "platform/table/session.h"

namespace {

using vy::Value;
using vy::table::FieldDef;

std::vector<std::vector<std::string>> rows(const std::string& path, size_t columns) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::vector<std::string>> out;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t bar; cells.size() + 1 < columns && (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
      cells.push_back(line.substr(start, bar - start));
    cells.push_back(line.substr(start));
    if (cells.size() != columns) throw std::runtime_error(path + ":" + std::to_string(n) + ": expected " + std::to_string(columns) + " fields");
    out.push_back(std::move(cells));
  }
  return out;
}

void build(const std::string& path, const std::vector<FieldDef>& fields, const std::string& tag,
           const std::string& key, const std::vector<std::vector<std::string>>& data, bool numbered) {
  std::filesystem::remove(path);
  std::filesystem::remove(std::filesystem::path(path).replace_extension(".cdx"));
  std::filesystem::remove(std::filesystem::path(path).replace_extension(".fpt"));
  vy::table::Table::create(path, fields, {}, true);
  vy::table::Session session;
  auto& wa = session.use(path, {.exclusive = true});
  wa.table().createTag(tag, key);
  for (const auto& r : data) {
    std::vector<std::pair<std::string, Value>> values;
    for (size_t i = 0; i < fields.size(); ++i) {
      const bool number = numbered && i == 0;
      values.emplace_back(fields[i].name, number ? Value::number(std::stod(r[i])) : Value::text(r[i]));
    }
    wa.append(values);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: mkdata MESGTEXT.txt CAPTIONS.txt OUTDIR\n";
    return 2;
  }
  try {
    const std::string out = argv[3];
    std::filesystem::create_directories(out);
    build(out + "/mesgtext.dbf", {{"MESGNBR", 'N', 5, 0}, {"LANGUAGE", 'C', 20, 0}, {"MESSAGE", 'M', 0, 0}},
          "MESGNBR", "STRTRAN(STR(MESGNBR,5),' ','0')+LANGUAGE", rows(argv[1], 3), true);
    build(out + "/captions.dbf",
          {{"LANGUAGE", 'C', 20, 0}, {"DEFCAPTION", 'C', 60, 0}, {"OVRCAPTION", 'C', 60, 0}, {"USECAPTION", 'C', 60, 0}},
          "LANGUAGE", "LANGUAGE+UPPER(DEFCAPTION)", rows(argv[2], 4), false);
  } catch (const std::exception& e) {
    std::cerr << "mkdata: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
