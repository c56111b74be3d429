#include "labels/library.h"

#include <array>
#include <memory>
#include <optional>

#include "labels/marked.h"
#include "platform/table/table.h"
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

Value blankOf(const table::FieldDef& f) {
  switch (f.type) {
    case 'N': case 'F': case 'I': case 'B': case 'Y': return Value::number(0, f.type);
    case 'L': return Value::logical(false);
    case 'D': return Value::date({});
    case 'T': return Value::dateTime({});
    case 'M': return Value::memo("");
    default: return Value::text("");
  }
}

class Rows {
 public:
  explicit Rows(Table& t) : t_(t) {}
  Value get(uint32_t recno, std::string_view field) {
    t_.read(recno, rec_);
    return t_.value(rec_, t_.fieldIndex(field));
  }
  std::string text(uint32_t recno, std::string_view field) { return text::trim(get(recno, field).asText()); }
  bool deleted(uint32_t recno) { return t_.read(recno, rec_) && Table::deleted(rec_); }
  uint32_t count() { return t_.recordCount(); }

  // Every row blanked and marked deleted, to be reused first; an empty table gets one.
  void blankAll() {
    Values blank;
    const auto& fields = t_.layout().fields;
    for (size_t i = 0; i < fields.size(); ++i)
      if (!fields[i].system) blank.emplace_back(static_cast<int>(i), blankOf(fields[i].def));
    if (count() == 0) t_.append(blank);
    for (uint32_t n = 1; n <= count(); ++n) t_.update(n, blank, true);
  }

  // The row to write into: a blanked row (recalled), else a new one.
  uint32_t take(const Values& values) {
    for (uint32_t n = 1; n <= count(); ++n)
      if (text(n, "MSG_LIB").empty()) {
        t_.update(n, values, false);
        return n;
      }
    return t_.append(values);
  }

  void set(Values& v, std::string_view field, Value value) { v.emplace_back(t_.fieldIndex(field), std::move(value)); }

 private:
  Table& t_;
  std::string rec_;
};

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
  Rows to(lbl), from(def);
  to.blankAll();
  for (uint32_t n = 1; n <= from.count(); ++n) {
    if (from.deleted(n)) continue;
    std::string name = from.text(n, "MSG_LIB"), tagType = from.text(n, "TAGTYPE");
    std::optional<uint32_t> row;
    for (uint32_t k = 1; k <= to.count() && !row; ++k)
      if (!to.deleted(k) && to.text(k, "MSG_LIB") == name && to.text(k, "TAGTYPE") == tagType) row = k;
    if (!row) {
      Values v;
      to.set(v, "MSG_LIB", from.get(n, "MSG_LIB"));
      to.set(v, "INCHORPIXL", Value::text(unitsFlag(from.text(n, "PRINTNAME"))));
      for (const char* f : kSettings) to.set(v, f, from.get(n, f));
      row = to.take(v);
    }
    std::optional<Column> c = columnFor(text::upper(tagType), baseOf(from.text(n, "BASED")), from.text(n, "SELECTOR"));
    if (!c) continue;
    Values v;
    to.set(v, c->name, Value::memo(lablfix(from.get(n, "PRIN_MSG").asText())));
    lbl.update(*row, v, std::nullopt);
  }
}

void exportLibrary(Table& lbl, Table& def) {
  Rows from(lbl), to(def);
  to.blankAll();
  for (uint32_t n = 1; n <= from.count(); ++n) {
    if (from.deleted(n)) continue;
    bool coil = text::upper(from.text(n, "TAGTYPE")) == "COIL";
    bool none = true;
    for (const Column& c : kColumns) none = none && from.text(n, c.name).empty();
    for (const Column& c : kColumns) {
      std::string message = from.get(n, c.name).asText();
      bool first = &c == &kColumns[0];
      if (text::trim(message).empty() && !(first && none)) continue;
      const Column& where = first && coil ? kCoilColumn : c;
      Values v;
      to.set(v, "MSG_LIB", from.get(n, "MSG_LIB"));
      to.set(v, "BASED", Value::text(where.based));
      to.set(v, "SELECTOR", Value::text(where.selector));
      to.set(v, "PRIN_MSG", Value::text(message));
      to.set(v, "INCHORPIXL", Value::text(unitsFlag(from.text(n, "PRINTNAME"))));
      for (const char* f : kSettings) to.set(v, f, from.get(n, f));
      to.take(v);
    }
  }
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

}  // namespace vy::labels
