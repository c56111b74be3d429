/*
 * Builds the list of fields a label can show and works out the default width and length format of
 * each. `buildCatalogue` turns the fixed rows into catalogue rows, filling in the user fields from
 * dictionary tables and settings, and translates the captions last. The other functions take that
 * finished catalogue: `macroRow` and `ampersandCode` look codes up in it, `deflen` derives
 * defaults from a code and its colon-separated parts, and `pwok` and `lfok` test whether a label
 * element still holds those defaults.
 */
#include "labels/catalogue.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "frame/texts.h"
#include "labels/marked.h"
#include "link/config.h"
#include "platform/table/table.h"
#include "platform/text/text.h"

namespace vy::labels {
namespace {

constexpr int kUserField = -1;  // caption and length come from the user-field rule

// One fixed catalogue row. Its members stand in another order than the catalogue columns; `row`
// does the reordering.
struct Fixed {
  const char* code;
  const char* caption;
  const char* avail;
  const char* based;
  const char* picture;
  int picWidth;
  const char* sample;
  int maxLen;
  bool flag;
};

// Codes are case-sensitive: "P" and "p", or "O" and "o", are different fields. A row with
// kUserField needs a code of "&", a group letter from kUserTables and one digit, because
// `buildCatalogue` takes the code apart by position.
constexpr Fixed kRows[] = {
    {"O", "Order Number", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "order", 122, "$order", 18, true},
    {"M", "Material", "0:1:2:3:4:5:6:7:8:9:B:P:C", "", "material", 69, "$material", 20, true},
    {"C", "Coil Number", "0:1:2:3:4:5:6:7:8:9:B:P:C", "", "coil", 103, "$invcoil", 16, true},
    {"B", "Bundle Number", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "bundle", 64, "$bundle", 3, false},
    {"Q", "Quantity Programmed", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "qtyprog", 76, "$qty", 4, false},
    {"D", "Quantity Done", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "qtydone", 80, "$qdone", 4, false},
    {"R", "Quantity Remaining", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "qtyrem", 72, "$qtyrem", 4, false},
    {"b", "Quantity Increment", "5:6:7:8:9:B:", "", "bndleqty", 85, "$qty", 4, false},
    {"L", "Length", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "length", 65, "$length", 8, false},
    {"P", "Pattern ID", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "pattern", 66, "$pattern", 3, false},
    {"o", "Actual Run Sequence", "Z:", "", "", 0, "", 1, false},
    {"t", "Current Time", "0:1:2:3:4:5:6:7:8:9:B:P:C:", "", "curtime", 77, "$time", 8, false},
    {"d", "Current Date", "0:1:2:3:4:5:6:7:8:9:B:P:C:", "", "curdate", 74, "$date", 8, true},
    {"i", "Time Item was Produced", "5:6:7:8:9:B:", "", "timeprod", 86, "$time", 8, false},
    {"a", "Date Item was Produced", "5:6:7:8:9:B:", "", "dateprod", 84, "$date", 8, true},
    {"e", "Employee Number", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "employee", 82, "$employee", 7, false},
    {"&c", "Product Code", "0:1:2:3:4:5:6:7:8:9:B:P:", "", "pcode", 90, "$pcode", 20, true},
    {"p", "Page Number", "5:6:7:8:9:B:", " O", "page", 46, "1", 3, false},
    {"n", "Number of Pages in Bundle", "5:6:7:8:9:B:", " O", "nbrpages", 87, "1", 3, false},
    {"f", "Total Length in Bundle", "5:6:7:8:9:B:", " O", "ttllength", 85, "$ttllength", 14, false},
    {"w", "Total Weight in Bundle", "5:6:7:8:9:B:", " O", "ttlweight", 85, "$ttlweight", 9, false},
    {"s", "Number of Squares in Bundle", "5:6:7:8:9:B:", " O", "nbrsquares", 100, "000", 7, false},
    {"&PN", "Part Number", "4:9:B:P:V:", "LI", "partnbr", 103, "$part_num", 30, true},
    {"&GA", "Gauge", "2:3:4:7:8:9:B:P:C:U:V:", "L ", "gauge", 56, "$gauge", 2, true},
    {"&CO", "Color", "2:3:4:7:8:9:B:P:C:U:V:", "L ", "color", 53, "$color", 20, true},
    {"&WI", "Material Width", "2:3:4:7:8:9:B:P:C:U:V:", "L ", "width", 54, "$width", 6, true},
    {"&O1", "", "2:3:4:7:8:9:B:P:U:V:", "L ", "orderuser1", 97, "$orduser1", kUserField, true},
    {"&O2", "", "2:3:4:7:8:9:B:P:U:V:", "L ", "orderuser2", 99, "$orduser2", kUserField, true},
    {"&O3", "", "2:3:4:7:8:9:B:P:U:V:", "L ", "orderuser3", 98, "$orduser3", kUserField, true},
    {"&O4", "", "2:3:4:7:8:9:B:P:U:V:", "L ", "orderuser4", 99, "$orduser4", kUserField, true},
    {"&O5", "", "2:3:4:7:8:9:B:P:U:V:", "L ", "orderuser5", 98, "$orduser5", kUserField, true},
    {"&B1", "", "3:4:8:9:B:P:V:", "L ", "bundleuser1", 114, "$bnduser1", kUserField, true},
    {"&B2", "", "3:4:8:9:B:P:V:", "L ", "bundleuser2", 113, "$bnduser2", kUserField, true},
    {"&B3", "", "3:4:8:9:B:P:V:", "L ", "bundleuser3", 111, "$bnduser3", kUserField, true},
    {"&B4", "", "3:4:8:9:B:P:V:", "L ", "bundleuser4", 114, "$bnduser4", kUserField, true},
    {"&B5", "", "3:4:8:9:B:P:V:", "L ", "bundleuser5", 111, "$bnduser5", kUserField, true},
    {"&I1", "", "4:9:B:P:V:", "L ", "itemuser1", 86, "$itmuser1", kUserField, true},
    {"&I2", "", "4:9:B:P:V:", "L ", "itemuser2", 91, "$itmuser2", kUserField, true},
    {"&I3", "", "4:9:B:P:V:", "L ", "itemuser3", 86, "$itmuser3", kUserField, true},
    {"&I4", "", "4:9:B:P:V:", "L ", "itemuser4", 91, "$itmuser4", kUserField, true},
    {"&I5", "", "4:9:B:P:V:", "L ", "itemuser5", 86, "$itmuser5", kUserField, true},
    {"SP", "Spaces", "0:1:2:3:4:5:6:7:8:9:B:P:C:U:V:", "", "space", 32, "space", 9, false},
    {"&PC", "Product Description", "2:3:4:7:8:9:B:P:U:", "L ", "proddesc", 89, "$desc", 30, true},
    {"j", "Bundle Ticket Counter", "5:6:7:8:9:B:P:", " O", "ticketcntr", 90, "1", 5, false},
    {"TX", "Text", "0:1:2:3:4:5:6:7:8:9:B:P:C:U:V:", "", "text", 43, "text", 0, false},
    {"LG1", "Logo", "0:5:B:P:C", "", "logo", 53, "logo", 0, false},
    {"&C1", "Customer Name", "2:3:4:7:8:9:B:P:U:", "L ", "custname", 131, "$custname", 30, true},
    {"&C2", "Customer Address1", "2:3:7:8:B:P:U:", "L ", "custaddr1", 156, "$custaddr1", 250, true},
    {"&C3", "Customer Address2", "2:3:7:8:B:P:U:", "L ", "custaddr2", 164, "$custaddr2", 250, true},
    {"&C4", "Customer City", "2:3:7:8:B:P:U:", "L ", "custcity", 122, "$custcity", 250, true},
    {"&C5", "Customer State", "2:3:7:8:B:P:U:", "L ", "custstate", 133, "$custstate", 2, true},
    {"&C6", "Customer Zip", "2:3:7:8:B:P:U:", "L ", "custzip", 110, "$custzip", 10, true},
    {"&C7", "Customer Country", "2:3:7:8:B:P:U:", "L ", "custcntry", 156, "$custcntry", 3, true},
    {"&WO", "Work Order", "2:3:4:7:8:9:B:P:U:", "L ", "workorder", 114, "$workorder", 18, true},
    {"&C8", "City State Zip", "2:3:4:7:8:9:B:P:U:", "L ", "citystate", 122, "$ctystzip", 250, true},
    {"&C9", "Ship Instruction", "2:3:7:8:B:P:U:", "L ", "custinstr", 122, "$custinstr", 250, true},
    {"&S1", "Staging Bay", "2:3:7:8:B:P:U:V:", "L ", "stagebay", 122, "$stagebay", 10, true},
    {"&S2", "Load Dock", "2:3:7:8:B:P:U:V:", "L ", "loaddock", 122, "$loaddock", 10, true},
    {"%CS", "Concatenated String", "", "  ", "concatstr", 167, "%convert", 50, true},
    {"&TR", "Truck Number", "2:3:7:8:B:P:U:", "L ", "trucknumber", 130, "$trucknbr", 13, true},
    {"&RD", "Required Date", "2:3:7:8:B:P:U:", "L ", "requireddate", 130, "$req_date", 8, true},
    {"&CD", "Coil Description", "C:", "L ", "coildesc", 142, "$desc", 40, true},
    {"&CR", "Date Recieved", "C:", "L ", "daterecieved", 130, "$datein", 8, true},
    {"&CL", "Coil Length", "C:", "L ", "coillength", 110, "$l_start", 14, true},
    {"&CW", "Coil Weight", "C:", "L ", "coilweight", 110, "$weight", 9, true},
    {"&CV", "Supplier", "C:", "L ", "supplier", 80, "$vendor", 30, true},
    {"&CU", "Length Remaining", "C:", "L ", "l_remain", 146, "$l_remain", 14, true},
    {"&CZ", "Weight Remaining", "C:", "L ", "wt_remain", 146, "$w_remain", 9, true},
    {"&BX", "Box", "C:", "L ", "box", 43, "box", 0, true},
    {"&LN", "Line", "C:", "L ", "line", 53, "line", 0, true},
    {"&FW", "Finished Width", "2:3:4:7:8:9:B:P:U:V:", "LO", "finwidth", 75, "$finwidth", 8, true},
    {"&MG", "Message", "4:9:B:P:", "L ", "msgtext", 75, "$msg_text", 40, true},
    {"&MM", "Machine", "2:3:4:7:8:9:B:P:", "L ", "machine", 75, "$machine", 3, true},
    {"&CH", "Heat Number", "C:", "L ", "heatnbr", 102, "$heatnbr", 20, true},
    {"&BC", "Bundle Code", "4:9:B:P:V:", "L ", "bundlcode", 100, "$bndlcde", 15, true},
    {"&TB", "Bundle Count", "7:8:B:U:", "L ", "bndcount", 116, "$bndcount", 3, true},
};

// A field row of a dictionary-shaped table (`userflds`, `std_win`).
struct FieldRow {
  std::string head, type;
  int len = 0;
};

// Scans the table in record order and returns the first live row that matches. The names are
// compared exactly after trimming, so `dbf` and `field` must be given in the case the table uses.
std::optional<FieldRow> findField(const std::string& path, std::string_view dbf, std::string_view field) {
  auto t = table::Table::open(path, {.readOnly = true});
  const int cDbf = t->fieldIndex("DBF_NAME"), cEntry = t->fieldIndex("ENTRY_TYPE");
  const int cField = t->fieldIndex("FIELD_NAME"), cType = t->fieldIndex("FIELD_TYPE");
  const int cLen = t->fieldIndex("FIELD_LEN"), cHead = t->fieldIndex("HEAD_NAME");
  std::string rec;
  // A column the table lacks reads as blank. Without one of the three columns compared below
  // nothing matches, while a missing heading or type only leaves that part empty.
  auto text = [&](int c) { return c < 0 ? std::string() : text::trim(t->value(rec, c).asText()); };
  for (uint32_t n = 1; n <= t->recordCount(); ++n) {
    if (!t->read(n, rec) || table::Table::deleted(rec)) continue;
    if (text(cDbf) != dbf || text(cEntry) != "FIELD" || text(cField) != field) continue;
    return FieldRow{text(cHead), text(cType), cLen < 0 ? 0 : static_cast<int>(t->value(rec, cLen).asNumber())};
  }
  return std::nullopt;
}

// Type "M" counts as 250 characters, whatever length its row gives; this is also the length
// `userField` uses when no dictionary describes the field.
int lengthOf(const FieldRow& f) { return f.type == "M" ? 250 : f.len; }

struct UserTable {
  char group;  // the code's middle letter
  const char* dbf;
  const char* caption;
  const char* iniKey;
};
// The group letter is the second character of a user code, so "&B3" leads to BUNDLES, field USER3,
// and setting BndUser3.
constexpr UserTable kUserTables[] = {
    {'O', "SCHEDULE", "Orders ", "OrdUser"}, {'B', "BUNDLES", "Bundles ", "BndUser"}, {'I', "ITEMS", "Items ", "ItmUser"}};

struct Caption {
  std::string text;
  int maxLen;
};

// Finds caption and length of user field `n` in steps: the row in userflds.dbf decides if there is
// one; otherwise the caption comes from the settings and the length from std_win.dbf.
Caption userField(const UserTable& u, int n, const std::string& dataDir, const link::IniReader& ini) {
  const std::string field = "USER" + std::to_string(n);
  if (auto f = findField(dataDir + "userflds.dbf", u.dbf, field)) {
    // A heading that merely contains the field name says nothing about its table, so the table's
    // caption is put in front: for USER1 of SCHEDULE the result is "Orders User1". Any other
    // heading is used as it stands, without the prefix.
    const bool generic = text::upper(f->head).find(field) != std::string::npos;
    return {generic ? u.caption + field.substr(0, 1) + "ser" + std::to_string(n) : f->head, lengthOf(*f)};
  }
  const std::string name = ini.text("VyCommon", u.iniKey + std::to_string(n), "User" + std::to_string(n));
  const auto d = findField(dataDir + "std_win.dbf", u.dbf, field);
  // std_win.dbf supplies only the length here; its heading is not used.
  return {u.caption + name, d ? lengthOf(*d) : 250};
}

// Gives the ten columns of a catalogue row. kCode, kCaption and kMaxLen index into this order, so
// a column moved here must move there too. The caption and length are passed separately because
// those in `f` do not hold for user fields.
std::vector<Value> row(const Fixed& f, const std::string& caption, int maxLen) {
  return {Value::text(f.avail), Value::text(caption),  Value::text(f.code),         Value::text(f.based),
          Value::text(""),      Value::text(f.picture), Value::number(f.picWidth), Value::text(f.sample),
          Value::number(maxLen), Value::logical(f.flag)};
}

std::string text(const std::vector<Value>& r, int column) { return r[static_cast<size_t>(column)].asText(); }

}  // namespace

Catalogue buildCatalogue(const std::string& dataDir, const Settings& settings) {
  std::string dir = dataDir;
  // The table names are appended directly to the folder, so it needs its closing slash; an empty
  // folder stays empty, as a slash would point to the root.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const link::IniReader ini(settings);
  Catalogue c;
  for (const Fixed& f : kRows) {
    if (f.maxLen != kUserField) {
      c.push_back(row(f, f.caption, f.maxLen));
      continue;
    }
    // For "&O3" this gives 3, and the letter "O" picks the SCHEDULE entry below. A letter without
    // an entry would add no row at all.
    const int n = f.code[2] - '0';
    for (const UserTable& u : kUserTables)
      if (u.group == f.code[1]) {
        const Caption cap = userField(u, n, dir, ini);
        c.push_back(row(f, cap.text, cap.maxLen));
      }
  }
  // The code "&P1" has two meanings: the machine's first user field if userflds.dbf describes it,
  // otherwise the product group with 20 characters. Picture and sample change with it, but the
  // code and its place at the end stay the same.
  if (auto m = findField(dir + "userflds.dbf", "MACHINE", "USER1"))
    c.push_back(row({"&P1", "", "U:", "L ", "machuser1", 80, "$machuser1", 0, true}, m->head, lengthOf(*m)));
  else
    c.push_back(row({"&P1", "", "U:", "L ", "pcodegrp", 80, "$pcodegrp", 20, true}, "Product Group", 20));
  // Runs after all rows are in, so captions taken from dictionary tables and settings are
  // translated too.
  if (settings.language != "ENGLISH" || settings.customcaptions)
    for (auto& r : c) r[kCaption] = Value::text(frame::translatecaption(text(r, kCaption)));
  return c;
}

// Needs the whole code in its exact case. The pointer leads into `c` and holds only while the
// catalogue is unchanged. The size test ensures that a row found has its maximum length column,
// which `deflen` reads without a further check.
const std::vector<Value>* macroRow(const Catalogue& c, std::string_view code) {
  for (const auto& r : c)
    if (r.size() > kMaxLen && r[kCode].type() == 'C' && r[kCode].asText() == code) return &r;
  return nullptr;
}

// Finds the code at the start of the text that follows an ampersand: "C1:5" becomes "&C1:5" and
// yields "&C1". The first row that fits wins, so a code that is the beginning of another would
// hide it if it stood earlier. The result is empty when nothing fits.
std::string ampersandCode(const Catalogue& c, std::string_view after) {
  const std::string full = "&" + std::string(after);
  for (const auto& r : c) {
    if (r.size() <= kCode || r[kCode].type() != 'C') continue;
    const std::string& code = r[kCode].asText();
    if (!code.empty() && code[0] == '&' && full.compare(0, code.size(), code) == 0) return code;
  }
  return {};
}

namespace {

enum class Kind { Text, Whole, Length, Weight, Width, Gauge, GaugeThick };

struct Defaults {
  Kind kind;
  const char* pw;  // nullptr: the maximum length
  // Null stands for the maximum length here as well.
  const char* lf;
};
// Each Kind needs its row, because `deflen` uses the row it finds without a null check. It also
// addresses GaugeThick by its index 6, so the order matters.
constexpr Defaults kDefaults[] = {
    {Kind::Text, "1", nullptr}, {Kind::Whole, nullptr, "0"}, {Kind::Length, "14", "3"},  {Kind::Weight, "9", "1"},
    {Kind::Width, "6", "3"},    {Kind::Gauge, "2", "0"},     {Kind::GaugeThick, "6", "4"}};

// Sorts a code by how its width and format are written. Codes with an ampersand are recognised by
// a letter pair anywhere in the text, the rest by their first character, so parts after a colon do
// not disturb the choice.
Kind kindOf(const std::string& t) {
  if (t.empty()) return Kind::Text;
  if (t[0] == '&') {
    static constexpr std::pair<const char*, Kind> kPairs[] = {
        {"WI", Kind::Width},  {"GA", Kind::Gauge},  {"GT", Kind::GaugeThick}, {"CW", Kind::Weight},
        {"CL", Kind::Length}, {"FW", Kind::Width},  {"CZ", Kind::Weight},     {"CU", Kind::Length}};
    for (const auto& [pair, kind] : kPairs)
      if (t.find(pair) != std::string::npos) return kind;
    return Kind::Text;
  }
  // "SP" needs its second letter tested, since "S" alone is not in the list.
  static constexpr std::string_view kWhole = "BQDRbPoepnsj";
  if (kWhole.find(t[0]) != std::string_view::npos || (t[0] == 'S' && t.size() > 1 && t[1] == 'P')) return Kind::Whole;
  if (t[0] == 'L' || t[0] == 'f') return Kind::Length;
  if (t[0] == 'w') return Kind::Weight;
  return Kind::Text;
}

std::string number(double d) { return std::to_string(static_cast<long long>(std::llround(d))); }

}  // namespace

// Returns the default length format when `kind` is "LF", and the default position width for any
// other value. The number of colons in the code decides which parts are taken from the text itself
// and which from kDefaults or the catalogue.
std::string deflen(const Catalogue& c, std::string_view marked, std::string_view kind) {
  const std::string t = rem80h(marked);
  const bool lf = kind == "LF";
  const Kind k = kindOf(t);
  // The whole text is looked up, so only a code without added parts finds its row; otherwise the
  // maximum length counts as 1.
  const auto* r = macroRow(c, t);
  const double maxLen = r ? (*r)[kMaxLen].asNumber() : 1;
  std::vector<size_t> colons;
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == ':') colons.push_back(i);
  auto after = [&](size_t i) { return t.substr(colons[i] + 1); };
  // Needs a colon after the one at `i`; the callers below check the count first.
  auto between = [&](size_t i) { return t.substr(colons[i] + 1, colons[i + 1] - colons[i] - 1); };
  const bool measured = k == Kind::Weight || k == Kind::Width || k == Kind::Gauge;

  // With "X:1:6:3" the width is "6" and the format "3"; the part after the first colon is not
  // used.
  if (colons.size() >= 3) return lf ? t.substr(colons[2] + 1) : between(1);
  // Two parts mean different things by kind: "&WI:1:6" has width "6" and format "0", since its
  // first part is passed over, while "L:14:3" has width "14" and format "3".
  if (colons.size() == 2) {
    if (measured) return lf ? "0" : after(1);
    return lf ? after(1) : between(0);
  }
  const Defaults* d = nullptr;
  for (const Defaults& x : kDefaults)
    if (x.kind == k) d = &x;
  if (colons.size() == 1) {
    // Text carries its width before the colon and its format after it: "O5:18" gives "5" and "18".
    if (k == Kind::Text) return lf ? after(0) : t.substr(1, colons[0] - 1);
    // A gauge whose part does not begin with 7 takes the defaults of GaugeThick: "&GA:7" gives
    // width "2" and format "0", "&GA:1" gives "6" and "4". `k` itself stays Gauge, so `measured`
    // still leads past the next block to the defaults.
    if (k == Kind::Gauge && after(0).substr(0, 1) != "7") d = &kDefaults[6];
    if (!measured) {
      const std::string pw = after(0);
      return lf ? number(maxLen - std::atof(pw.c_str()) + 1) : pw;
    }
  } else if (k == Kind::Whole && !lf) {
    // A one-letter code may have its width attached: "Q4" gives "4". Counting "SP" as two letters
    // keeps the bare code from having its own "P" read as a width; it falls through to the maximum
    // length.
    const size_t letter = t.size() > 1 && t[1] == 'P' ? 2 : 1;
    if (t.size() > letter) return t.substr(1);
  }
  const char* v = lf ? d->lf : d->pw;
  // For the bare code "O" the width is "1", and the null format becomes its maximum length, "18".
  return v ? v : number(maxLen);
}

namespace {

// True if `code` equals an entry of `whole` or begins with one of `prefixes`. Each prefix must be
// exactly `prefixLen` characters long, otherwise it can never match.
bool oneOf(const std::string& code, std::initializer_list<std::string_view> whole, std::initializer_list<std::string_view> prefixes,
           size_t prefixLen) {
  for (auto w : whole)
    if (code == w) return true;
  for (auto p : prefixes)
    if (code.substr(0, prefixLen) == p) return true;
  return false;
}

}  // namespace

// True when the element's position width and length format are both the defaults of its code, such
// as "1" and "18" for "O". Codes outside the lists, an `lformat` of "1" and a blank width all give
// false.
bool pwok(const Catalogue& c, const ElementFormat& e) {
  const std::string code = text::trim(e.maccode);
  if (code.empty()) return false;
  const bool takes = oneOf(code, {"L", "f", "w", "O", "M", "C", "t", "d", "i", "a", "B", "Q", "D", "R", "b", "P", "o", "e", "p", "n", "SP", "j"},
                           {"&c", "&P", "&O", "&B", "&I", "&C", "&W", "&G", "&S", "&T", "&R", "&M"}, 2);
  if (!takes || text::trim(e.lformat) == "1") return false;
  const std::string pw = text::trim(e.poswidth);
  return !pw.empty() && pw == deflen(c, code) && text::trim(e.flength) == deflen(c, code, "LF");
}

// Compares the length format alone; the position width plays no part, unlike in `pwok`.
bool lfok(const Catalogue& c, const ElementFormat& e) {
  const std::string code = text::trim(e.maccode);
  if (code.empty()) return false;
  bool takes;
  // Only for these codes does an `lformat` of "1" rule the default out. They need three characters
  // because "&C" alone would also take in the customer fields. Once matched here, a code is not
  // tried against the second list, where "&CW" would pass as "&C".
  if (oneOf(code, {"L", "f", "w"}, {"&CL", "&CW", "&CU", "&CZ", "&GA", "&WI", "&FW"}, 3))
    takes = text::trim(e.lformat) != "1";
  else
    takes = oneOf(code, {"O", "M", "C", "t", "d", "i", "a", "B", "Q", "D", "R", "b", "P", "o", "e", "p", "n", "s", "j"},
                  {"&c", "&P", "&O", "&B", "&I", "&W", "&C", "&S", "&T", "&R", "&M"}, 2);
  return takes && text::trim(e.flength) == deflen(c, code, "LF");
}

}  // namespace vy::labels
