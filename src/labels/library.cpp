#include "labels/library.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "labels/marked.h"
#include "platform/table/table.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"

namespace vy::labels {

namespace {

using table::Table;
using Values = std::vector<std::pair<int, Value>>;

constexpr std::string_view kPixelHeads =
    "PM5100-16:PM5100-32:PM5400-16:PM5400-32:PM3200-16:PM3200-32:PM3400-16:PM3400-32:IMAJE:";

struct Column {
  const char* name;
  const char* based;
  const char* selector;
};
constexpr std::array<Column, 5> kColumns{{
    {"CTRLORDER", "CONTROLLER", "ORDER"},
    {"CTRLITEM", "CONTROLLER", "ITEM"},
    {"LINKORDER", "CORVANE", "ORDER"},
    {"LINKITEM", "CORVANE", "ITEM"},
    {"LINKBNDLE", "CORVANE", "BUNDLE"},
}};
// A coil label keeps its one message in the first column.
constexpr Column kCoilColumn{"CTRLORDER", "CORVANE", "COIL"};

// The settings both forms carry for a label, copied as they stand.
constexpr std::array<const char*, 7> kSettings{"PRINTNAME", "HGTPCNT", "COLSPACE", "GLOBALFONT",
                                               "LABLLENGTH", "ONEITEM", "TAGTYPE"};

// One target row, every field given: blanks overlaid with what the source supplies.
class Row {
 public:
  explicit Row(Table& t) : t_(&t) {
    const auto& fields = t.layout().fields;
    for (size_t i = 0; i < fields.size(); ++i)
      if (!fields[i].system) values_.emplace_back(static_cast<int>(i), table::emptyValue(fields[i].def));
  }
  void set(std::string_view field, Value v) {
    int i = t_->fieldIndex(field);
    for (auto& [index, value] : values_)
      if (index == i) value = std::move(v);
  }
  const Values& values() const { return values_; }

 private:
  Table* t_;
  Values values_;
};

class Source {
 public:
  explicit Source(Table& t) : t_(t) {}
  uint32_t count() { return t_.recordCount(); }
  bool live(uint32_t recno) { return t_.read(recno, rec_) && !Table::deleted(rec_); }
  // Of the record last found live.
  Value get(std::string_view field) { return t_.value(rec_, t_.fieldIndex(field)); }
  std::string text(std::string_view field) { return text::trim(get(field).asText()); }

 private:
  Table& t_;
  std::string rec_;
};

// Writes the rows over the table's own from the first record on, appending what does not fit,
// then blanks and marks deleted the records left over, which the next rewrite fills first. Each
// record is always either an old row or a new one, so a rewrite cut short loses no row it has not
// replaced yet.
void rewrite(Table& t, const std::vector<Row>& rows) {
  uint32_t n = 0;
  for (const Row& r : rows) {
    if (++n <= t.recordCount()) t.update(n, r.values(), false);
    else t.append(r.values());
  }
  const Row blank(t);
  if (rows.empty() && t.recordCount() == 0) t.append(blank.values());
  for (uint32_t k = n + 1; k <= t.recordCount(); ++k) t.update(k, blank.values(), true);
}

std::string baseOf(const std::string& based) { return based == "CONTROLLER" ? based : "CORVANE"; }

std::optional<Column> columnFor(const std::string& tagType, const std::string& based, const std::string& selector) {
  if (tagType == "COIL") {
    if (based == kCoilColumn.based && selector == kCoilColumn.selector) return kCoilColumn;
    return std::nullopt;
  }
  for (const Column& c : kColumns)
    if (based == c.based && selector == c.selector) return c;
  return std::nullopt;
}

void importLibrary(Table& lbl, Table& def) {
  Source from(def);
  std::vector<Row> rows;
  std::vector<std::pair<std::string, std::string>> keys;
  for (uint32_t n = 1; n <= from.count(); ++n) {
    if (!from.live(n)) continue;
    std::pair<std::string, std::string> key{from.text("MSG_LIB"), from.text("TAGTYPE")};
    size_t at = static_cast<size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
    if (at == keys.size()) {  // the first row of a label gives its settings
      keys.push_back(key);
      Row& r = rows.emplace_back(lbl);
      r.set("MSG_LIB", from.get("MSG_LIB"));
      r.set("INCHORPIXL", Value::text(unitsFlag(from.text("PRINTNAME"))));
      for (const char* f : kSettings) r.set(f, from.get(f));
    }
    std::optional<Column> c = columnFor(text::upper(key.second), baseOf(from.text("BASED")), from.text("SELECTOR"));
    if (c) rows[at].set(c->name, Value::memo(lablfix(from.get("PRIN_MSG").asText())));
  }
  rewrite(lbl, rows);
}

void exportLibrary(Table& lbl, Table& def) {
  Source from(lbl);
  std::vector<Row> rows;
  for (uint32_t n = 1; n <= from.count(); ++n) {
    if (!from.live(n)) continue;
    bool coil = text::upper(from.text("TAGTYPE")) == "COIL";
    bool none = true;
    for (const Column& c : kColumns) none = none && from.text(c.name).empty();
    for (const Column& c : kColumns) {
      std::string message = from.get(c.name).asText();
      bool first = &c == &kColumns[0];
      if (text::trim(message).empty() && !(first && none)) continue;
      const Column& where = first && coil ? kCoilColumn : c;
      Row& r = rows.emplace_back(def);
      r.set("MSG_LIB", from.get("MSG_LIB"));
      r.set("BASED", Value::text(where.based));
      r.set("SELECTOR", Value::text(where.selector));
      r.set("PRIN_MSG", Value::text(message));
      r.set("INCHORPIXL", Value::text(unitsFlag(from.text("PRINTNAME"))));
      for (const char* f : kSettings) r.set(f, from.get(f));
    }
  }
  rewrite(def, rows);
}

}  // namespace

std::string unitsFlag(std::string_view printName) {
  std::string name = text::trim(printName);
  return !name.empty() && kPixelHeads.find(name) != std::string_view::npos ? "P" : "I";
}

void ver4labl(const std::string& lblprintPath, const std::string& defprintPath, bool import,
              const std::function<bool()>& mayPack) {
  {
    auto lbl = Table::open(lblprintPath, {});
    auto def = Table::open(defprintPath, {});
    if (import) importLibrary(*lbl, *def);
    else exportLibrary(*lbl, *def);
  }
  if (import || !mayPack || !mayPack()) return;
  try {
    Table::open(defprintPath, {.exclusive = true})->pack();
  } catch (const XbaseError&) {
    // Another program has the library open: the blanked rows stay until a later rewrite.
  }
}

DefinedMessages controllerDefaults(const std::string& defprintPath) {
  return [defprintPath](const std::string& name, const std::string& tagType,
                        const std::string& selector) -> std::optional<DefinedMessage> {
    auto def = Table::open(defprintPath, {.readOnly = true});
    Source rows(*def);
    for (uint32_t n = 1; n <= rows.count(); ++n)
      if (rows.live(n) && rows.text("MSG_LIB") == text::trim(name) && rows.text("TAGTYPE") == tagType &&
          rows.text("SELECTOR") == selector && rows.text("BASED") == "CONTROLLER")
        return DefinedMessage{rows.get("PRIN_MSG").asText(), rows.get("ONEITEM").asLogical()};
    return std::nullopt;
  };
}

}  // namespace vy::labels
