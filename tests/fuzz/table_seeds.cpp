// Writes the first inputs of the table fuzz target: small tables of each format made by the
// engine itself, with memos and tags, packed as the target reads them.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/table/session.h"
#include "support/tempdir.h"

namespace {

using vy::Date;
using vy::Value;
using vy::table::FieldDef;
using vy::table::TableFormat;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds one table in a temporary folder and writes its files as a single input in the order the
// target splits them: table, memo, index, commands.
void seed(const std::string& out, const std::string& name, TableFormat format, const std::vector<FieldDef>& fields,
          int rows) {
  vy::test_support::TempDir tmp("vy-seed");
  const std::string base = tmp.path() + "/t";
  vy::table::Table::create(base + ".dbf", fields, {.format = format});
  vy::table::Session session;
  auto& wa = session.use(base + ".dbf", {.exclusive = true, .withoutIndex = true});
  wa.table().createTag("NAME", "UPPER(NAME)");
  wa.table().createTag("QTY", "QTY", "", true);
  wa.table().createTag("DUE", "DUE", "QTY > 3");
  for (int i = 0; i < rows; ++i) {
    std::vector<std::pair<std::string, Value>> values = {
        {"NAME", Value::text("row " + std::to_string(i * 7 % rows))},
        {"QTY", Value::number(i % 9)},
        {"DUE", Value::date(Date::fromYmd(2020 + i % 5, 1 + i % 12, 1 + i % 28))},
        {"NOTE", Value::memo(std::string(i * 37 % 150, 'm'))},
    };
    if (format == TableFormat::VisualFoxPro) {
      values.emplace_back("STAMP", Value::dateTime({Date::fromYmd(2024, 5, 1).jd + i, i * 1000}));
      values.emplace_back("COST", Value::currency(i * 12345));
      values.emplace_back("CODE", i % 3 ? Value::text("c") : Value::null('C'));
    }
    wa.append(values);
    // Deletes rows 4 and 9 of ten and row 4 of six; a table of four rows keeps them all.
    if (i % 5 == 4) wa.deleteRecord();
  }
  // Closes the table before its files are read back as bytes; wa must not be used after this.
  session.closeAll();
  std::string memo = contents(base + (format == TableFormat::DBase3 ? ".dbt" : ".fpt"));
  // The lengths are given because both texts contain NUL bytes, where a plain C string would end.
  // The commands are seven pairs of operation and argument: 2,1 picks the second tag, 3,0 seeks
  // the first field's value, and 5,3 appends a copy of the first 3 % 16 + 1 = 4 fields.
  const std::string mark("\0VYFZ\0", 6), commands("\x02\x01\x03\x00\x05\x03\x06\x11\x07\x01\x04\x00\x01\x00", 14);
  std::ofstream(out + "/" + name, std::ios::binary)
      << contents(base + ".dbf") << mark << memo << mark << contents(base + ".cdx") << mark << commands;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::filesystem::create_directories(argv[1]);
  std::vector<FieldDef> common = {{"NAME", 'C', 12}, {"QTY", 'N', 6, 2}, {"DUE", 'D'}, {"NOTE", 'M'}, {"OK", 'L'}};
  std::vector<FieldDef> vfp = common;
  // These fields go only into the Visual FoxPro table, and seed fills STAMP, COST and CODE for
  // that format alone.
  vfp.insert(vfp.end(), {{"STAMP", 'T'}, {"COST", 'Y'}, {"COUNT", 'I'}, {"RATE", 'B', 8, 2}, {"CODE", 'C', 3, 0, true}});
  seed(argv[1], "vfp", TableFormat::VisualFoxPro, vfp, 10);
  seed(argv[1], "foxpro2", TableFormat::FoxPro2, common, 6);
  seed(argv[1], "dbase3", TableFormat::DBase3, common, 4);
  return 0;
}
