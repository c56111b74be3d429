// An engine of comm group 0 on a data folder made from the dictionary, with the order import
// registered, recalls answered by a script, and order-file lines built by column name.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "imports/orderimport.h"
#include "link/engine_fixture.h"
#include "platform/text/text.h"

namespace vy::imports::testing {

// The columns of an order file: the fields of `imp_ord` in order, quoted or bare.
struct Column {
  const char* name;
  bool quoted;
};
inline const std::vector<Column> kOrderColumns = {
    {"order_", true},     {"material", true},   {"pcode", true},     {"bundle", false},    {"qty", false},
    {"length", false},    {"message", true},    {"part_num", true},  {"option_", true},    {"bndl_msg", true},
    {"prin_msg", true},   {"item_id", true},    {"action_", true},   {"schedule", true},   {"machine", false},
    {"user1", true},      {"user2", true},      {"holecount", false}, {"offset", false},   {"partlabel", true},
    {"bndlelabel", true}, {"user3", true},      {"user4", true},     {"user5", true},      {"bndlecde", true},
    {"kit", true},        {"stagger", true},    {"nomsubs", false},  {"nestscrap", false}};

// One line of an order file from the columns given; the others are empty.
inline std::string line(const std::map<std::string, std::string>& values) {
  std::string out;
  for (size_t i = 0; i < kOrderColumns.size(); ++i) {
    const auto it = values.find(kOrderColumns[i].name);
    const std::string v = it == values.end() ? "" : it->second;
    if (i) out += ',';
    out += kOrderColumns[i].quoted ? "\"" + v + "\"" : v;
  }
  return out + "\r\n";
}

// A table's visible rows, each as field -> value.
using Row = std::map<std::string, Value>;
inline std::vector<Row> rows_of(const std::string& path, const std::string& order = {}) {
  table::Session s;
  table::WorkArea& a = s.use(path, {.readOnly = true});
  if (!order.empty()) a.setOrder(order);
  std::vector<Row> rows;
  for (a.goTop(); !a.eof(); a.skip()) {
    Row r;
    for (const table::FieldDef& f : a.table().fields()) r[text::lower(f.name)] = a.field(f.name);
    rows.push_back(std::move(r));
  }
  return rows;
}
inline std::string trimmed(const Row& r, const char* field) { return text::trim(r.at(field).asText()); }

struct Recall {
  double machine;
  std::string order, material, pcode, address;
};

class OrderImportTest : public link::testing::EngineTest {
 protected:
  OrderImportTest() {
    import = std::make_shared<OrderImport>(OrderImportServices{
        [this](double m, const std::string& o, const std::string& mat, const std::string& pc, const std::string& a) {
          recalls.push_back({m, text::trim(o), text::trim(mat), pc, a});
          return recall_answer;
        },
        [this](const std::string& reason, Date, const std::string&) { notified.push_back(reason); }});
    import->settle = std::chrono::milliseconds(0);
  }
  link::vycomm& engine_on() {
    link::vycomm& e = started();
    e.comm_run_type = "HIDDEN";
    register_order_import(jobs, import);
    return e;
  }
  // An executable converter in the program folder's "importers", as a plant installs one.
  void converter(const std::string& name, const std::string& script) const {
    std::filesystem::create_directories(prog_ + "/importers");
    const std::string path = prog_ + "/importers/" + name;
    std::ofstream(path, std::ios::binary) << script;
    ::chmod(path.c_str(), 0755);
  }
  void order_file(const std::string& text, const std::string& name = "OrderIn.Del") const {
    std::ofstream(data_ + "/" + name, std::ios::binary) << text;
  }
  std::vector<Row> table(const std::string& name, const std::string& order = {}) const {
    return rows_of(data_ + "/" + name + ".dbf", order);
  }
  // The message numbers listed, read back from `mesglog`-free message list texts.
  bool listed(const std::string& text) const {
    for (const std::string& l : engine->lstErrors())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // The messages listed, their wrapped lines joined by single blanks.
  std::string listed_text() const {
    std::string all;
    for (const std::string& l : engine->lstErrors())
      for (char c : l + " ") {
        if (!std::isspace(static_cast<unsigned char>(c))) all += c;
        else if (!all.empty() && all.back() != ' ') all += ' ';
      }
    return all;
  }
  // How often the text (blanks as single blanks) stands in the message list.
  size_t times_listed(const std::string& text) const {
    const std::string all = listed_text();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  std::shared_ptr<OrderImport> import;
  std::string recall_answer = "T ";
  std::vector<Recall> recalls;
  std::vector<std::string> notified;
};

}  // namespace vy::imports::testing
