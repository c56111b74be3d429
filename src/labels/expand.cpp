/*
 * Loads the records a print message depends on, then rewrites the message's marked macros with
 * their values. readExpansionRows opens six tables in a session of its own and copies what it
 * needs into FieldRow values, so the expansion works after that session is gone.
 * expand_print_message settles the product code first, then applies lablfix, then lets Expander
 * replace the long macros, and last writes the bundle numbers. The two halves share only
 * ExpansionRows, where a missing table or record is an unfound row that reads as blanks or zero.
 */
#include "labels/expand.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include "frame/units.h"
#include "labels/marked.h"
#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::labels {

Value FieldRow::get(std::string_view name) const {
  auto it = values.find(text::upper(name));
  return it == values.end() ? Value() : it->second;
}

// A value that is not text, or a row that was not found, gives blanks as wide as the field. Text
// longer than the width is kept whole.
std::string FieldRow::text(std::string_view name) const {
  Value v = get(name);
  std::string s = v.isText() ? v.asText() : std::string();
  if (static_cast<int>(s.size()) < width(name)) s.resize(static_cast<size_t>(width(name)), ' ');
  return s;
}

int FieldRow::width(std::string_view name) const {
  auto it = widths.find(text::upper(name));
  return it == widths.end() ? 0 : it->second;
}

namespace {

using table::WorkArea;

// The rows come through the tables' indexes, so a message costs the same whatever the size of
// the order history.
WorkArea* openTable(table::Session& s, const std::string& folder, const char* name, const char* tag) {
  // Both calls sit in the try, so a table whose index cannot be selected counts as missing too if
  // setOrder throws. The helpers below accept the null pointer.
  try {
    WorkArea& a = s.use(folder + "/" + name + ".dbf", {.readOnly = true});
    a.setOrder(tag);
    return &a;
  } catch (const std::exception&) {
    return nullptr;
  }
}

FieldRow emptyRow(WorkArea* t) {
  FieldRow r;
  // The width is at least 1 because has() takes a width of 0 to mean that the table has no such
  // field.
  if (t)
    for (const table::FieldDef& f : t->table().fields()) r.widths[f.name] = std::max(f.width, 1);
  return r;
}

// The current row of `t`.
FieldRow current(WorkArea& t) {
  FieldRow r = emptyRow(&t);
  r.found = true;
  for (const table::FieldDef& f : t.table().fields()) r.values[f.name] = t.field(f.name);
  return r;
}

FieldRow at(WorkArea* t, uint32_t recno) {
  // The range is checked before go(), and a deleted record counts as not found. Each of these
  // cases still returns the field widths.
  if (!t || recno == 0 || recno > t->recordCount()) return emptyRow(t);
  t->go(recno);
  return t->isDeleted() ? emptyRow(t) : current(*t);
}

bool same(const FieldRow& a, const FieldRow& b, const char* field) {
  // Both comparisons are needed: text() gives only blanks for a numeric field, so two different
  // numbers would match by text alone. Trailing blanks do not count.
  return text::rtrim(a.text(field)) == text::rtrim(b.text(field)) && a.get(field).asNumber() == b.get(field).asNumber();
}

// The first row of the index from `key` on for which `match` holds, while `within` holds.
FieldRow find(WorkArea* t, const Value& key, const std::function<bool(const FieldRow&)>& within,
              const std::function<bool(const FieldRow&)>& match) {
  if (!t) return emptyRow(t);
  t->seek(key);
  // The result of the seek is not tested; the end of the index and `within` stop the search. With
  // a `within` that always holds, rows are read on from the key until one matches or the index
  // ends.
  for (; !t->eof(); t->skip()) {
    const FieldRow r = current(*t);
    if (!within(r)) break;
    if (match(r)) return r;
  }
  return emptyRow(t);
}

// Distinct bundle numbers of the orders named as `order` that `match` picks; an order without
// items counts one.
long bundleCount(WorkArea& schedule, WorkArea& items, const FieldRow& order,
                 const std::function<bool(const FieldRow&)>& match) {
  long count = 0;
  // This moves the current row of both tables, so callers must hold copies of the rows they still
  // need. It relies on the index keeping rows of one order name together, as the first other name
  // ends the loop.
  for (schedule.seek(Value::text(order.text("ORDER"))); !schedule.eof(); schedule.skip()) {
    const FieldRow r = current(schedule);
    if (!same(r, order, "ORDER")) break;
    if (!match(r)) continue;
    const double ordid = r.get("ORDID").asNumber();
    // The set starts afresh for each schedule row, so the same bundle number under two rows counts
    // twice. A row with items in bundles 1, 1 and 2 and another row without items give 2 + 1 = 3.
    std::set<double> bundles;
    for (items.seek(Value::number(ordid)); !items.eof() && items.field("ordid").asNumber() == ordid; items.skip())
      bundles.insert(items.field("bundle").asNumber());
    count += bundles.empty() ? 1 : static_cast<long>(bundles.size());
  }
  return count;
}

}  // namespace

ExpansionRows readExpansionRows(const std::string& folder, uint32_t orderRecno, uint32_t itemRecno,
                                uint32_t bundleRecno) {
  ExpansionRows rows;
  table::Session s;  // SET EXACT off: the order's name leads the key of its tag
  WorkArea* schedule = openTable(s, folder, "schedule", "ordmatpc");
  WorkArea* items = openTable(s, folder, "items", "ordid");
  WorkArea* bundles = openTable(s, folder, "bundles", "ordid");
  WorkArea* material = openTable(s, folder, "material", "material");
  WorkArea* machine = openTable(s, folder, "machine", "mac_pcode");
  WorkArea* poll = openTable(s, folder, "poll", "machine");
  rows.order = at(schedule, orderRecno);
  rows.item = at(items, itemRecno);
  const FieldRow& o = rows.order;
  const double ordid = o.get("ORDID").asNumber();
  const auto any = [](const FieldRow&) { return true; };
  if (bundleRecno)
    rows.bundle = at(bundles, bundleRecno);
  else if (rows.item.found)
    rows.bundle = find(
        bundles, Value::number(ordid), [&](const FieldRow& b) { return b.get("ORDID").asNumber() == ordid; },
        [&](const FieldRow& b) { return b.get("BUNDLE").asNumber() == rows.item.get("BUNDLE").asNumber(); });
  else
    rows.bundle = emptyRow(bundles);
  rows.material = emptyRow(material);
  rows.product = rows.anyProduct = emptyRow(machine);
  // Without an order there is nothing to look up by. The rows above already carry their widths,
  // while the interface level and the bundle counts stay 0.
  if (!o.found) return rows;
  rows.material = find(material, Value::text(o.text("MATERIAL")), any, [&](const FieldRow& m) { return same(m, o, "MATERIAL"); });
  const double on = o.get("MACHINE").asNumber();
  char unit[16];
  // The key is the machine number right-aligned in three characters with the product code behind
  // it, so machine 7 is sought as two blanks, "7" and the code.
  std::snprintf(unit, sizeof unit, "%3.0f", on);
  rows.product = find(machine, Value::text(unit + o.text("PCODE")), any,
                      [&](const FieldRow& m) { return same(m, o, "PCODE") && m.get("MACHINE").asNumber() == on; });
  // The tag may change only after the search above, which needs the machine number at the head of
  // the key. The row found there is a copy and is not affected.
  if (machine) machine->setOrder("pcode");
  rows.anyProduct = find(machine, Value::text(o.text("PCODE")), any, [&](const FieldRow& m) { return same(m, o, "PCODE"); });
  // Without a poll row the level stays 0, below kProductCodeLevel, so the product code is written
  // out as text.
  if (poll && poll->seek(Value::number(on))) rows.interfaceLevel = poll->field("uart_ver").asNumber();
  if (schedule && items) {
    rows.bundlesOfOrder = bundleCount(*schedule, *items, o, any);
    rows.bundlesOfThisRow = bundleCount(*schedule, *items, o, [&](const FieldRow& r) {
      return same(r, o, "MATERIAL") && same(r, o, "PCODE");
    });
  }
  return rows;
}

namespace {

// From this interface level up, the message keeps a one-character product-code mark; below it the
// code's own text is put in.
constexpr double kProductCodeLevel = 2.02;
constexpr size_t kUserFieldLength = 30;

std::string fixed(double v, int width, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%*.*f", width, decimals, v);
  return buf;
}

std::string blanks(int n) { return std::string(static_cast<size_t>(std::max(n, 0)), ' '); }

// The fields of a macro suffix, bit 7 cleared, split at its colons.
struct Suffix {
  bool present = false;
  std::vector<std::string> parts;  // parts.size() - 1 colons
  // No suffix and a suffix without a colon both count 0, which is why "TB" also has to look at
  // `present`.
  size_t colons() const { return parts.empty() ? 0 : parts.size() - 1; }
  std::string part(size_t i) const { return i < parts.size() ? parts[i] : std::string(); }
  // The format is the first character after the first colon, or a blank when nothing stands there.
  char format() const { return colons() >= 1 && !parts[1].empty() ? parts[1][0] : ' '; }
};

// With its marks cleared, "1:0:6:3" becomes the parts 1, 0, 6 and 3: three colons and format '0'.
// Two colons in a row leave an empty part, so later parts keep their positions.
Suffix readSuffix(std::string_view bytes) {
  Suffix s;
  s.present = !bytes.empty();
  if (!s.present) return s;
  std::string plainText = rem80h(bytes);
  size_t start = 0;
  for (size_t at; (at = plainText.find(':', start)) != std::string::npos; start = at + 1)
    s.parts.push_back(plainText.substr(start, at - start));
  s.parts.push_back(plainText.substr(start));
  return s;
}

struct Value2 {
  std::string text;
  bool numeric = false;
  double number = 0;
};

class Expander {
 public:
  Expander(const Settings& s, const ExpansionRows& r, bool pad) : s_(s), r_(r), pad_(pad) {}

  // Each pass consumes a literal run, a product-code macro or a two-letter macro with its suffix.
  // Every branch that goes on moves `i` forward, which is what ends the loop.
  std::string run(std::string_view m) const {
    std::string out;
    size_t i = 0;
    while (i < m.size()) {
      if (m[i] != kMacro) {
        size_t j = std::min(m.find(kMacro, i), m.size());
        std::string_view run = m.substr(i, j - i);
        if (run.find_first_not_of(" \t\r\n") != std::string_view::npos) out += run;
        i = j;
        continue;
      }
      // This test must come before the two-letter codes, or "c" and the character behind it would
      // be read as one. The marker is dropped, and "c" with the text up to the next macro is
      // copied as it stands. Codes such as "C1" and "CO" have a capital and do not match.
      if (i + 1 < m.size() && plain(m[i + 1]) == 'c') {  // the controller fills the product code
        ++i;
        size_t j = std::min(m.find(kMacro, i), m.size());
        out += m.substr(i, j - i);
        i = j;
        continue;
      }
      if (i + 2 >= m.size()) break;  // an "&" with no whole code disappears
      std::string code{plain(m[i + 1]), plain(m[i + 2])};
      i += 3;
      size_t len = findmacroend(m.substr(i));
      Suffix suffix = readSuffix(m.substr(i, len));
      i += len;
      std::string value = valueOf(code, suffix);
      // Up to three pairs of an unmarked colon and one character left behind the suffix are
      // skipped, so ":0:6" is not printed. The limit keeps `i` inside the message when a colon is
      // its last character.
      for (int k = 0; k < 3 && i < m.size() && m[i] == ':'; ++k) i = std::min(i + 2, m.size());
      // A value of only blanks adds nothing, even when padding is asked for.
      if (value.find_first_not_of(" \t") != std::string::npos) out += value;
    }
    return out;
  }

 private:
  std::string valueOf(const std::string& code, const Suffix& suffix) const {
    Value2 v = lookup(code, suffix);
    // A count of 12 becomes "12", or the same right-aligned in ten characters when padding.
    std::string t = v.numeric ? (pad_ ? fixed(v.number, 10, 0) : text::trim(fixed(v.number, 0, 0))) : v.text;
    // These four codes read their suffix as a format, so it must not be used to cut the value as
    // well.
    bool formatted = code == "GA" || code == "WI" || code == "FW" || code == "TB";
    if (!formatted && suffix.colons() > 0) t = substring(t, suffix);
    std::replace(t.begin(), t.end(), '\n', ' ');
    std::replace(t.begin(), t.end(), '\r', ' ');
    return pad_ ? t : text::rtrim(t);
  }

  // The number of colons decides where start and length stand: "3:4", "x:3:4" and "x:y:3:4" all
  // take four characters from the third, so "ABCDEFGH" gives "CDEF". A missing or negative length
  // gives an empty text.
  static std::string substring(const std::string& t, const Suffix& s) {
    size_t n = s.colons();
    std::string start = n == 1 ? s.part(0) : n == 2 ? s.part(1) : s.part(2);
    std::string len = n == 1 ? s.part(1) : n == 2 ? s.part(2) : s.part(3);
    long from = std::max(std::atol(start.c_str()), 1L);  // a start of 0 or none reads from the first
    long count = std::max(std::atol(len.c_str()), 0L);
    // A start beyond the text has to be caught here, because substr would throw for a position
    // past the end.
    if (static_cast<size_t>(from) > t.size()) return "";
    return t.substr(static_cast<size_t>(from - 1), static_cast<size_t>(count));
  }

  Value2 lookup(const std::string& code, const Suffix& suffix) const {
    const FieldRow& o = r_.order;
    // The number picks the record by its place in `rows` below: 0 the order, 1 the bundle, 2 the
    // item. The two must be changed together.
    static const std::map<std::string, std::pair<int, const char*>> kFields = {
        {"O1", {0, "USER1"}}, {"O2", {0, "USER2"}}, {"O3", {0, "USER3"}}, {"O4", {0, "USER4"}},
        {"O5", {0, "USER5"}}, {"C1", {0, "CUSTNAME"}}, {"C2", {0, "CUSTADDR1"}}, {"C3", {0, "CUSTADDR2"}},
        {"C4", {0, "CUSTCITY"}}, {"C5", {0, "CUSTSTATE"}}, {"C6", {0, "CUSTZIP"}}, {"C7", {0, "CUSTCNTRY"}},
        {"C9", {0, "CUSTINSTR"}}, {"S1", {0, "STAGEBAY"}}, {"S2", {0, "LOADDOCK"}}, {"WO", {0, "WORKORDER"}},
        {"TR", {0, "TRUCKNBR"}}, {"B1", {1, "USER1"}}, {"B2", {1, "USER2"}}, {"B3", {1, "USER3"}},
        {"B4", {1, "USER4"}}, {"B5", {1, "USER5"}}, {"I1", {2, "USER1"}}, {"I2", {2, "USER2"}},
        {"I3", {2, "USER3"}}, {"I4", {2, "USER4"}}, {"I5", {2, "USER5"}}, {"BC", {2, "BNDLECDE"}},
        {"PN", {2, "PART_NUM"}}, {"MG", {2, "MSG_TEXT"}},
    };
    if (auto it = kFields.find(code); it != kFields.end()) {
      const FieldRow* rows[] = {&r_.order, &r_.bundle, &r_.item};
      return {rows[it->second.first]->text(it->second.second)};
    }
    if (code == "C8") return {cityLine()};
    if (code == "RD") {
      Date d = o.get("REQ_DATE").asDate();
      if (d.empty()) return {""};
      int y, mo, dd;
      d.toYmd(y, mo, dd);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", mo, dd, y);
      return {buf};
    }
    if (code == "MM") return {fixed(o.get("MACHINE").asNumber(), 3, 0)};
    const FieldRow& mat = r_.material;
    const FieldRow& pc = r_.product;
    if (code == "CO") return {mat.found ? mat.text("COLOR") : blanks(o.width("MATERIAL"))};
    if (code == "GA") return {gauge(suffix)};
    if (code == "WI") return {width(mat.found ? mat.get("WIDTH").asNumber() : 0, suffix)};
    if (code == "FW") return {width(pc.found ? pc.get("FINWIDTH").asNumber() : 0, suffix)};
    if (code == "PC") return {pc.found ? pc.text("DESC") : blanks(pc.width("DESC"))};
    if (code == "P1") {
      if (!pc.has("USER1")) return {blanks(30)};
      return {pc.found ? pc.text("USER1") : blanks(std::min(pc.width("USER1"), 30))};
    }
    if (code == "TB") {
      // No suffix counts the whole order, and a suffix without a colon counts this row's material
      // and product code. With colons the format decides: '0' or none is the whole order, '1' this
      // row, and anything else prints 0.
      char f = !suffix.present ? ' ' : suffix.colons() == 0 ? '1' : suffix.format();
      double n = (f == ' ' || f == '0') ? static_cast<double>(r_.bundlesOfOrder)
                 : f == '1'             ? static_cast<double>(r_.bundlesOfThisRow)
                                        : 0;
      return {"", true, n};
    }
    return {""};
  }

  // City "Springfield", state "IL" and zip "62701" give "Springfield, IL 62701"; a country goes
  // between state and zip.
  std::string cityLine() const {
    const FieldRow& o = r_.order;
    std::string city = text::rtrim(o.text("CUSTCITY"));
    std::replace(city.begin(), city.end(), '\n', ' ');
    std::string country = text::rtrim(o.text("CUSTCNTRY"));
    std::string line = city + ", " + text::rtrim(o.text("CUSTSTATE")) + " ";
    if (!country.empty()) line += country + " ";
    return line + text::rtrim(o.text("CUSTZIP"));
  }

  std::string gauge(const Suffix& suffix) const {
    const FieldRow& mat = r_.material;
    // Formats '0' and '4' print the THICKNESS field, '7' and none the GAUGE field. An unfound
    // material counts as 0 here, not as blank; an unknown format prints nothing.
    switch (suffix.format()) {
      case '0': return format_ia(s_, mat.found ? mat.get("THICKNESS").asNumber() : 0, "I", 4);
      case '4': return format_ia(s_, mat.found ? mat.get("THICKNESS").asNumber() : 0, "MM", 1);
      case '7':
      case ' ': return fixed(mat.found ? mat.get("GAUGE").asNumber() : 0, 2, 0);
      default: return "";
    }
  }

  std::string width(double inches, const Suffix& suffix) const {
    // Width and decimals count only when the suffix has all four parts. With "x::8:2", 36.5 prints
    // as "36.50" in eight characters; without a suffix it prints as "36.500". Zero decimals turn
    // into 3 for format '0' but stay 0 in the default case.
    bool given = suffix.colons() >= 3;
    int w = given ? std::atoi(suffix.part(2).c_str()) : 6;
    int d = given ? std::atoi(suffix.part(3).c_str()) : 3;
    switch (suffix.format()) {
      case '0': return format_ia(s_, inches, "I", d == 0 ? 3 : d);
      case '4': return format_ia(s_, inches, "MM", 1);
      default: return fixed(inches, w == 0 ? 6 : w, d);
    }
  }

  // Only references are held, so the settings and the rows must outlive the expander.
  const Settings& s_;
  const ExpansionRows& r_;
  bool pad_;
};

}  // namespace

std::string print_msg_substr(const Settings& settings, const ExpansionRows& rows, std::string_view message,
                             bool pad) {
  return Expander(settings, rows, pad).run(message);
}

std::string expand_print_message(const Settings& settings, const ExpansionRows& rows, std::string_view what,
                                 std::string_view kind, std::string_view message, bool pad) {
  const std::string productCode = add80h("&c");
  std::string m(message);
  // When the level is too low and no product row exists, the macro stays in the message.
  if (rows.interfaceLevel >= kProductCodeLevel) m = replaceAll(m, productCode, std::string(1, mark('c')));
  else if (rows.anyProduct.found) m = replaceAll(m, productCode, rows.anyProduct.text("PCODE"));
  m = lablfix(m);
  std::string w = text::upper(what);
  bool fills = w == "ORDER" || w == "BUNDLE" || w == "ITEM" || w == "USER";
  // A message without a macro skips this step, so its blanks are not dropped.
  if (fills && m.find(kMacro) != std::string::npos) m = print_msg_substr(settings, rows, m, pad);
  if (text::upper(kind) == "BUNDLE") {
    double lbFt = rows.material.found ? rows.material.get("LB_FT").asNumber() : 0;
    // A FINWIDTH of 36 gives 360, written behind the mark as "360.000". The row may belong to
    // another controller; with none found, the number is 0.000.
    double squares = rows.anyProduct.found ? 10 * rows.anyProduct.get("FINWIDTH").asNumber() : 0;
    m = replaceAll(m, std::string(1, mark('w')), add80h("w" + text::trim(fixed(lbFt, 7, 3))));
    m = replaceAll(m, std::string(1, mark('s')), add80h("s" + text::trim(fixed(squares, 9, 3))));
  }
  return m;
}

std::string userFieldText(std::string_view expanded) {
  // The cut comes before the marked CR is replaced, so a CR beyond the thirtieth character is
  // simply lost.
  std::string t(expanded.substr(0, kUserFieldLength));
  std::replace(t.begin(), t.end(), kCommandEnd, ' ');
  return text::rtrim(t);
}

}  // namespace vy::labels
