/*
 * Converts between the raw bytes of a DBF table and the Layout, Field and Value objects used above
 * it. parseLayout reads an existing header and newLayout builds one from field definitions; both
 * fix the field offsets and the _NullFlags bits that the record functions then rely on.
 * headerBytes turns a layout back into a header, and blankRecord gives an empty record for
 * encodeField and setMemoBlock to fill. Record buffers passed in must be as long as the layout's
 * record length. No state is kept between calls, and only checkHeader and headerCutShort open
 * files, both read-only.
 */
#include "platform/table/dbf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::table {
namespace {

// memcpy allows any alignment. The bytes are taken in host order, so this relies on a
// little-endian machine, as do le16, put and the binary cases of decodeField and encodeField.
uint32_t le32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t le16(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
// The type of the argument decides how many bytes are overwritten: four for a uint32_t, two for a
// uint16_t. The string must already reach that far.
template <class T>
void put(std::string& s, size_t at, T v) {
  std::memcpy(s.data() + at, &v, sizeof v);
}

[[noreturn]] void notATable(const std::string& item, const std::string& why) {
  throw XbaseError(err::kNotATable, item, "Not a table: " + item + " (" + why + ")");
}

bool knownVersion(uint8_t v) {
  for (uint8_t k : {0x02, 0x03, 0x04, 0x83, 0x8B, 0x8E, 0xF5, 0xFB, 0x30, 0x31, 0x32})
    if (v == k) return true;
  return false;
}

// Width rules per type: fixed width (0 = chosen by the caller within [1, max]).
struct TypeRule {
  char type;
  int fixedWidth;  // 0 = variable
  int maxWidth;
  bool varLength;  // V and Q keep their length in _NullFlags
};
// M and G have no fixed width here because two are possible; widthFits and newLayout settle which.
// Type '0' is the _NullFlags column, which parseLayout accepts but newLayout refuses from callers.
const TypeRule kTypes[] = {
    {'C', 0, 254, false}, {'N', 0, 20, false}, {'F', 0, 20, false}, {'D', 8, 8, false},
    {'L', 1, 1, false},   {'M', 0, 10, false}, {'G', 0, 10, false}, {'I', 4, 4, false},
    {'B', 8, 8, false},   {'Y', 8, 8, false},  {'T', 8, 8, false},  {'V', 0, 254, true},
    {'Q', 0, 254, true},  {'W', 4, 4, false},  {'0', 0, 255, false},
};
// Null for an unknown type. parseLayout and newLayout check for that before they store a field, so
// assignNullBits can use the result unchecked.
const TypeRule* ruleFor(char type) {
  for (const auto& r : kTypes)
    if (r.type == type) return &r;
  return nullptr;
}

bool isVfp(uint8_t version) { return version == 0x30 || version == 0x31 || version == 0x32; }

// Assigns _NullFlags bits: per field in order, the null bit, then the length bit of V/Q.
// Returns the number of bits used.
int assignNullBits(Layout& l) {
  // A nullable C, a nullable V and a plain V in this order get null bit 0, null bit 1 with length
  // bit 2, and length bit 3: four bits used. System fields take none. The order is part of the
  // file format, so changing it would misread existing records.
  int bit = 0;
  for (auto& f : l.fields) {
    if (f.system) continue;
    if (f.def.nullable) f.nullBit = bit++;
    if (ruleFor(f.def.type)->varLength) f.varBit = bit++;
  }
  return bit;
}

// A stored width the reading and writing code can handle: fixed types at their width, memo
// block numbers binary (4) or as 10 digits, others within their type's bound (text outside
// Visual FoxPro may be wider, its high byte kept in the decimals byte).
bool widthFits(const FieldDef& d, const TypeRule& rule, bool vfp) {
  if (d.type == 'M' || d.type == 'G') return d.width == 4 || d.width == 10;
  if (rule.fixedWidth) return d.width == rule.fixedWidth;
  if (d.type == 'C' && !vfp) return d.width >= 1;
  return d.width >= 1 && d.width <= rule.maxWidth;
}

// False also when the field has no such bit (-1), the table has no _NullFlags, or the bit lies
// past its width, so callers need not check first. Bit 10 is bit 2 of byte 1.
bool testBit(const Layout& l, std::string_view rec, int bit) {
  if (bit < 0 || l.nullFlagsField < 0) return false;
  const Field& nf = l.fields[l.nullFlagsField];
  if (bit / 8 >= static_cast<int>(nf.def.width)) return false;
  return (static_cast<uint8_t>(rec[nf.offset + bit / 8]) >> (bit % 8)) & 1;
}
// A bit of -1 is ignored, which lets encodeField call this for every field. The column is wide
// enough for assigned bits because parseLayout checks its width and newLayout computes it.
void setBit(const Layout& l, std::string& rec, int bit, bool on) {
  if (bit < 0 || l.nullFlagsField < 0) return;
  const Field& nf = l.fields[l.nullFlagsField];
  auto& byte = reinterpret_cast<uint8_t&>(rec[nf.offset + bit / 8]);
  byte = on ? byte | (1u << (bit % 8)) : byte & ~(1u << (bit % 8));
}

// The number a field's text holds, as strtod reads it. Plain decimals of up to 15 digits are
// read directly: digits and a power of ten, both exact, make one correctly rounded division,
// which is strtod's result.
double numberOf(std::string_view s) {
  static constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool minus = !s.empty() && s[0] == '-';
  uint64_t digits = 0;
  int count = 0, decimals = -1;
  for (size_t i = minus ? 1 : 0; i < s.size(); ++i) {
    const char c = s[i];
    // decimals stays -1 until the point is seen, then counts the digits after it. A second point
    // falls through to strtod.
    if (c == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    // An exponent, a plus sign, an inner blank or a sixteenth digit hands the whole text to
    // strtod. Leading zeros count as digits too. The limit also keeps decimals within kPowers.
    if (c < '0' || c > '9' || ++count > 15) return std::strtod(std::string(s).c_str(), nullptr);
    digits = digits * 10 + static_cast<uint64_t>(c - '0');
    if (decimals >= 0) ++decimals;
  }
  if (count == 0) return std::strtod(std::string(s).c_str(), nullptr);
  // "-12.50" gives digits 1250 and decimals 2, so 1250 / 100 = 12.5, negated last.
  const double v = static_cast<double>(digits) / kPowers[decimals < 0 ? 0 : decimals];
  return minus ? -v : v;
}

// Strips NULs as well as blanks, since fields may be padded with either. The result points into
// the caller's buffer.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

[[noreturn]] void mismatch(const Field& f) {
  throw XbaseError(err::kTypeMismatch, f.def.name, "Data type mismatch: " + f.def.name);
}
[[noreturn]] void overflow(const Field& f) {
  throw XbaseError(err::kNumericOverflow, f.def.name, "Numeric overflow: " + f.def.name);
}

void today(Header& h) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  h.year = tm.tm_year + 1900;
  h.month = tm.tm_mon + 1;
  h.day = tm.tm_mday;
}

}  // namespace

// The version byte settles only some cases; for the rest a G or F field marks FoxPro. A FoxPro 2
// table made by newLayout with neither memo nor F fields has version 0x03 and so reads back as
// DBase3.
TableFormat Layout::format() const {
  if (isVfp(header.version)) return TableFormat::VisualFoxPro;
  if (header.version == 0xF5 || header.version == 0xFB) return TableFormat::FoxPro2;
  for (const auto& f : fields)
    if (f.def.type == 'G' || f.def.type == 'F') return TableFormat::FoxPro2;
  return TableFormat::DBase3;
}

// For Visual FoxPro either a memo field or flag 0x02 is enough. For other versions the version
// byte alone decides, whatever the fields are.
bool Layout::hasMemoFile() const {
  if (isVfp(header.version)) {
    for (const auto& f : fields)
      if (isMemo(f.def.type)) return true;
    return header.flags & 0x02;
  }
  return header.version == 0x83 || header.version == 0x8B || header.version == 0x8E ||
         header.version == 0xF5 || header.version == 0xFB;
}

bool Layout::memoIsDbt() const {
  return header.version == 0x83 || header.version == 0x8B || header.version == 0x8E;
}

bool isMemo(char type) { return type == 'M' || type == 'G' || type == 'W'; }

Layout parseLayout(std::string_view b, const std::string& item) {
  if (b.size() < 32) notATable(item, "file too short for a header");
  Layout l;
  Header& h = l.header;
  h.version = static_cast<uint8_t>(b[0]);
  if (!knownVersion(h.version)) notATable(item, "unknown version byte");
  // The byte counts years from 1900, so 126 is 2026; countBytes writes it the same way.
  h.year = 1900 + static_cast<uint8_t>(b[1]);
  h.month = static_cast<uint8_t>(b[2]);
  h.day = static_cast<uint8_t>(b[3]);
  h.recordCount = le32(b.data() + 4);
  h.headerLength = le16(b.data() + 8);
  h.recordLength = le16(b.data() + 10);
  h.flags = static_cast<uint8_t>(b[28]);
  h.codePage = static_cast<uint8_t>(b[29]);
  // 33 is the fixed 32 bytes plus the terminator. The upper bound keeps the descriptor loop inside
  // the bytes given.
  if (h.headerLength < 33 || h.headerLength > b.size()) notATable(item, "bad header length");
  if (h.recordLength < 1) notATable(item, "zero record length");

  // Offsets start at 1 because byte 0 of a record is the deletion mark.
  uint32_t offset = 1;
  size_t at = 32;
  for (; at + 1 <= h.headerLength && b[at] != '\r'; at += 32) {
    if (at + 32 > h.headerLength) notATable(item, "field descriptor cut short");
    const char* d = b.data() + at;
    Field f;
    size_t n = 0;
    while (n < 11 && d[n] != '\0') ++n;
    f.def.name.assign(d, n);
    f.def.type = d[11];
    const TypeRule* rule = ruleFor(f.def.type);
    if (f.def.name.empty() || !rule)
      notATable(item, "field descriptor " + std::to_string(l.fields.size() + 1) + " does not parse");
    f.def.width = static_cast<uint8_t>(d[16]);
    f.def.decimals = static_cast<uint8_t>(d[17]);
    // A width byte of 44 and a decimals byte of 1 make a width of 44 + 256 = 300. This has to come
    // before widthFits and the offset sum, which need the full width.
    if (f.def.type == 'C' && !isVfp(h.version)) {  // wide text fields keep the high byte here
      f.def.width += 256 * f.def.decimals;
      f.def.decimals = 0;
    }
    // Other versions get no flags from this byte, so their fields are neither nullable nor binary.
    f.flags = isVfp(h.version) ? static_cast<uint8_t>(d[18]) : 0;
    f.system = f.def.type == '0' || (f.flags & 0x01);
    f.def.nullable = f.flags & 0x02;
    f.def.binary = f.flags & 0x04;
    if (!widthFits(f.def, *rule, isVfp(h.version)))
      notATable(item, "field " + f.def.name + " has a width its type cannot have");
    f.offset = offset;
    offset += f.def.width;
    if (f.def.type == '0') l.nullFlagsField = static_cast<int>(l.fields.size());
    l.fields.push_back(std::move(f));
  }
  // The loop ended by running out of header rather than at the '\r'.
  if (at >= h.headerLength) notATable(item, "field list not terminated");
  if (l.fields.empty()) notATable(item, "no fields");
  // Equality here means that each field lies wholly within the record, which the record functions
  // take for granted.
  if (offset != h.recordLength) notATable(item, "field widths do not add up to the record length");
  // assignNullBits is called for its effect as well as its count. Nine bits need a two-byte
  // _NullFlags; with no such column, a single nullable or V/Q field is refused.
  if (assignNullBits(l) > (l.nullFlagsField < 0 ? 0 : 8 * l.fields[l.nullFlagsField].def.width))
    notATable(item, "_NullFlags too short for the nullable fields");
  return l;
}

Layout newLayout(const std::vector<FieldDef>& defs, TableFormat format, uint8_t codePage) {
  Layout l;
  bool vfp = format == TableFormat::VisualFoxPro;
  bool memo = false, vfp9Types = false;  // V, Q and W need version 0x32
  int nullBits = 0;
  uint32_t offset = 1;
  if (defs.empty()) throw XbaseError(err::kColumnNotFound, "", "A table needs at least one field");
  for (const FieldDef& in : defs) {
    Field f;
    f.def = in;
    std::string& name = f.def.name;
    // Cutting comes before the duplicate check, so CUSTOMER_ID1 and CUSTOMER_ID2 both become
    // CUSTOMER_I and the second is refused.
    if (name.size() > 10) name.resize(10);
    name = text::upper(name);
    bool nameOk = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
    for (char c : name) nameOk = nameOk && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    for (const auto& other : l.fields) nameOk = nameOk && other.def.name != name;
    if (!nameOk) throw XbaseError(err::kColumnNotFound, in.name, "Invalid or duplicate field name: " + in.name);
    f.def.type = static_cast<char>(std::toupper(static_cast<unsigned char>(in.type)));
    const TypeRule* rule = ruleFor(f.def.type);
    static const std::string kDbase = "CNDLMF", kFox = "CNFDLMG";
    bool allowed = rule && f.def.type != '0' &&
                   (vfp || (format == TableFormat::DBase3 ? kDbase : kFox).find(f.def.type) != std::string::npos);
    if (!allowed) throw XbaseError(err::kTypeMismatch, in.name, "Field type not allowed: " + in.name);
    // The caller's width is replaced for memo and fixed types: a memo field holds a 4-byte block
    // number in Visual FoxPro and 10 digits elsewhere.
    if (isMemo(f.def.type) && f.def.type != 'W') f.def.width = vfp ? 4 : 10;
    else if (rule->fixedWidth) f.def.width = rule->fixedWidth;
    // Decimals must leave room for the point and one digit: width 5 allows 3 decimals, not 4. Zero
    // decimals skip that test, or a one-digit N field would be refused.
    if (f.def.width < 1 || f.def.width > rule->maxWidth ||
        (f.def.decimals && (f.def.type == 'N' || f.def.type == 'F') && f.def.decimals > f.def.width - 2))
      throw XbaseError(err::kTypeMismatch, in.name, "Invalid field width: " + in.name);
    if (f.def.type != 'N' && f.def.type != 'F' && f.def.type != 'B') f.def.decimals = 0;
    // This also keeps nullBits at zero outside Visual FoxPro, so no _NullFlags column is added
    // there.
    if (!vfp) f.def.nullable = f.def.binary = false;
    memo = memo || isMemo(f.def.type);
    vfp9Types = vfp9Types || rule->varLength || f.def.type == 'W';
    // Must count just as assignNullBits hands bits out: a nullable V takes two.
    nullBits += (f.def.nullable ? 1 : 0) + (rule->varLength ? 1 : 0);
    f.flags = static_cast<uint8_t>((f.def.nullable ? 0x02 : 0) | (f.def.binary || f.def.type == 'Q' ? 0x04 : 0));
    f.offset = offset;
    offset += f.def.width;
    l.fields.push_back(std::move(f));
  }
  // Added last, so the callers' fields keep their offsets. The width rounds up to whole bytes: 9
  // bits give (9 + 7) / 8 = 2.
  if (nullBits) {
    Field nf;
    nf.def = {"_NullFlags", '0', (nullBits + 7) / 8, 0, false, true};
    nf.flags = 0x05;
    nf.system = true;
    nf.offset = offset;
    offset += nf.def.width;
    l.nullFlagsField = static_cast<int>(l.fields.size());
    l.fields.push_back(std::move(nf));
  }
  // Must precede the narrowing to uint16_t below, which would drop the high bits of a longer
  // record.
  if (offset > 65535) throw XbaseError(err::kTypeMismatch, "", "Record too long");
  Header& h = l.header;
  h.version = vfp ? (vfp9Types ? 0x32 : 0x30)
                  : !memo ? 0x03 : format == TableFormat::DBase3 ? 0x83 : 0xF5;
  h.flags = vfp && memo ? 0x02 : 0;
  h.codePage = codePage;
  h.recordLength = static_cast<uint16_t>(offset);
  // Three fields, counting _NullFlags, make 32 + 96 + 1 = 129 bytes, or 392 with the Visual FoxPro
  // back link.
  h.headerLength = static_cast<uint16_t>(32 + 32 * l.fields.size() + 1 + (vfp ? kBackLinkSize : 0));
  today(h);
  assignNullBits(l);
  return l;
}

// Stamps the date of the call. The result is seven bytes, three for the date and four for the
// count, which headerBytes lays at offsets 1 to 7.
std::string countBytes(uint32_t count) {
  Header h;
  today(h);
  std::string s(7, '\0');
  s[0] = static_cast<char>(h.year - 1900);
  s[1] = static_cast<char>(h.month);
  s[2] = static_cast<char>(h.day);
  put(s, 3, count);
  return s;
}

// Bytes not set here stay zero, including name padding and the back link area. The layout's own
// date is not used, as countBytes supplies today's. headerLength must have room for the
// descriptors and the terminator.
std::string headerBytes(const Layout& l) {
  const Header& h = l.header;
  std::string s(h.headerLength, '\0');
  s[0] = static_cast<char>(h.version);
  s.replace(1, 7, countBytes(h.recordCount));
  put(s, 8, h.headerLength);
  put(s, 10, h.recordLength);
  s[28] = static_cast<char>(h.flags);
  s[29] = static_cast<char>(h.codePage);
  bool vfp = isVfp(h.version);
  size_t at = 32;
  for (const Field& f : l.fields) {
    // At most 10 of the 11 name bytes are filled, so a NUL always ends the name.
    std::memcpy(s.data() + at, f.def.name.data(), std::min<size_t>(f.def.name.size(), 10));
    s[at + 11] = f.def.type;
    if (vfp) put(s, at + 12, f.offset);
    bool wideText = f.def.type == 'C' && !vfp;
    s[at + 16] = static_cast<char>(f.def.width & 0xFF);
    s[at + 17] = static_cast<char>(wideText ? f.def.width >> 8 : f.def.decimals);
    s[at + 18] = static_cast<char>(f.flags);
    at += 32;
  }
  s[at] = '\r';
  return s;
}

std::string blankRecord(const Layout& l) {
  std::string rec(l.header.recordLength, ' ');
  bool vfp = isVfp(l.header.version);
  for (const Field& f : l.fields) {
    bool binary = std::string_view("IBYT0").find(f.def.type) != std::string_view::npos ||
                  (vfp && isMemo(f.def.type));
    if (binary) std::memset(rec.data() + f.offset, 0, f.def.width);
  }
  return rec;
}

bool isNull(const Layout& l, std::string_view rec, const Field& f) { return testBit(l, rec, f.nullBit); }

// Clearing the mark on a field that cannot be null does nothing; only setting it throws.
void setNull(const Layout& l, std::string& rec, const Field& f, bool null) {
  if (null && f.nullBit < 0)
    throw XbaseError(vy::err::kNullNotAllowed, f.def.name, "Field " + f.def.name + " does not accept null values");
  setBit(l, rec, f.nullBit, null);
}

Value decodeField(const Layout& l, std::string_view rec, const Field& f) {
  std::string_view raw = rec.substr(f.offset, f.def.width);
  char t = f.def.type;
  // Checked before the bytes are looked at, because encodeField leaves the old contents in place
  // when it stores a null. V and Q nulls are reported as type C.
  if (isNull(l, rec, f)) return Value::null(t == 'V' || t == 'Q' ? 'C' : t);
  switch (t) {
    case 'C':
      return Value::text(std::string(raw));
    case 'V':
    case 'Q': {
      size_t n = raw.size();
      // When the length bit is set, the field's last byte holds the length. It is capped at width
      // - 1, so a bad byte cannot reach past the field. A clear bit means the value fills the
      // whole width.
      if (testBit(l, rec, f.varBit)) n = std::min<size_t>(static_cast<uint8_t>(raw.back()), n - 1);
      return Value::text(std::string(raw.substr(0, n)));
    }
    case 'N':
    case 'F': {
      const std::string_view s = trimmed(raw);
      if (s.empty() && f.def.nullable) return Value::null(t);  // other tools write a null number as blanks
      return Value::number(s.empty() ? 0.0 : numberOf(s), t);
    }
    case 'D': {
      std::string_view s = trimmed(raw);
      // Blank, zero or malformed dates all become the empty date rather than an error.
      if (s.size() != 8 || s == "00000000") return Value::date({});
      int v[3] = {0, 0, 0};
      // Reads four digits, then two and two: at runs 0, 4, 6 because it advances by the old len
      // before len becomes 2. "20240315" gives 2024, 3, 15.
      for (int i = 0, at = 0, len = 4; i < 3; at += len, len = 2, ++i)
        for (int k = 0; k < len; ++k) {
          char c = s[at + k];
          if (c < '0' || c > '9') return Value::date({});
          v[i] = v[i] * 10 + (c - '0');
        }
      return Value::date(Date::fromYmd(v[0], v[1], v[2]));
    }
    case 'L':
      // Other characters, such as a blank or '?', read as false.
      return Value::logical(raw[0] == 'T' || raw[0] == 't' || raw[0] == 'Y' || raw[0] == 'y');
    case 'I':
      return Value::number(static_cast<int32_t>(le32(raw.data())), 'I');
    case 'B': {
      double d;
      std::memcpy(&d, raw.data(), 8);
      return Value::number(d, 'B');
    }
    case 'Y': {
      int64_t c;
      std::memcpy(&c, raw.data(), 8);
      return Value::currency(c);
    }
    case 'T':
      return Value::dateTime({static_cast<int32_t>(le32(raw.data())), static_cast<int32_t>(le32(raw.data() + 4))});
    default:
      return Value::text(std::string(raw));
  }
}

void encodeField(const Layout& l, std::string& rec, const Field& f, const Value& v) {
  char* out = rec.data() + f.offset;
  const int w = f.def.width;
  // Only the null bit changes, and setNull throws if the field has none.
  if (v.isNull()) {
    setNull(l, rec, f, true);
    return;
  }
  // Without this, a value written over a null would still read as null.
  setBit(l, rec, f.nullBit, false);
  switch (f.def.type) {
    case 'C':
    case 'V':
    case 'Q': {
      if (!v.isText()) mismatch(f);
      const std::string& s = v.asText();
      // Text longer than the field is cut without an error.
      size_t n = std::min<size_t>(s.size(), w);
      std::memset(out, f.def.type == 'C' ? ' ' : '\0', w);
      std::memcpy(out, s.data(), n);
      bool shortValue = f.def.type != 'C' && static_cast<int>(n) < w;
      // Set or cleared on each write, as a bit left from an earlier value would be misread. "abc"
      // in a V field of width 10 sets it and puts 3 in byte 9; a 10-byte value clears it and uses
      // every byte.
      setBit(l, rec, f.varBit, shortValue);
      if (shortValue) out[w - 1] = static_cast<char>(n);
      return;
    }
    case 'N':
    case 'F': {
      if (!v.isNumeric()) mismatch(f);
      // As STR() writes it: halves away from zero, never a minus zero.
      std::string s = expr::fixedText(v.asNumber(), f.def.decimals);
      // Numbers are right-aligned and never cut. With width 6 and 2 decimals, 12.5 becomes "12.50"
      // after one blank, while 1234.5 needs the seven characters of "1234.50" and overflows.
      if (s.empty() || static_cast<int>(s.size()) > w) overflow(f);
      std::memset(out, ' ', w - s.size());
      std::memcpy(out + w - s.size(), s.data(), s.size());
      return;
    }
    case 'D': {
      if (v.type() != 'D' && v.type() != 'T') mismatch(f);
      int y, m, d;
      v.asDate().toYmd(y, m, d);
      char buf[16];
      // An empty date is stored as eight blanks, which decodeField reads back as empty. buf has
      // room for the NUL of snprintf, which must not land in the next field.
      if (v.asDate().empty()) std::memset(buf, ' ', 8);
      else std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
      std::memcpy(out, buf, 8);
      return;
    }
    case 'T': {
      if (v.type() != 'D' && v.type() != 'T') mismatch(f);
      DateTime t = v.asDateTime();
      std::memcpy(out, &t.jd, 4);
      std::memcpy(out + 4, &t.ms, 4);
      return;
    }
    case 'L':
      if (v.type() != 'L') mismatch(f);
      *out = v.asLogical() ? 'T' : 'F';
      return;
    case 'I': {
      if (!v.isNumeric()) mismatch(f);
      double d = std::round(v.asNumber());
      // Written as a negated range test so that NaN overflows too. Rounding comes first:
      // 2147483647.4 fits, 2147483647.5 does not.
      if (!(d >= -2147483648.0 && d <= 2147483647.0)) overflow(f);
      int32_t i = static_cast<int32_t>(d);
      std::memcpy(out, &i, 4);
      return;
    }
    case 'B': {
      if (!v.isNumeric()) mismatch(f);
      double d = v.asNumber();
      std::memcpy(out, &d, 8);
      return;
    }
    case 'Y': {
      if (!v.isNumeric()) mismatch(f);
      // Values that are not yet currency are bounded before asCurrency converts them; the negation
      // catches NaN as well.
      if (v.type() != 'Y' && !(std::fabs(v.asNumber()) < 9.2e14)) overflow(f);
      int64_t c = v.asCurrency();
      std::memcpy(out, &c, 8);
      return;
    }
    default:
      // Memo fields end up here, since their block numbers go through setMemoBlock, and so does
      // _NullFlags.
      mismatch(f);
  }
}

// A field of width 4 holds a binary number, otherwise digits. Blank text gives 0, the same value
// setMemoBlock stores as blanks.
uint32_t memoBlock(std::string_view rec, const Field& f) {
  std::string_view raw = rec.substr(f.offset, f.def.width);
  if (f.def.width == 4) return le32(raw.data());
  std::string s(trimmed(raw));
  return s.empty() ? 0 : static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10));
}

void setMemoBlock(std::string& rec, const Field& f, uint32_t block) {
  char* out = rec.data() + f.offset;
  if (f.def.width == 4) {
    std::memcpy(out, &block, 4);
    return;
  }
  char buf[32];
  std::memset(out, ' ', f.def.width);
  if (block == 0) return;
  // Block 37 in a width of 10 becomes eight blanks and "37". The largest uint32_t has ten digits,
  // so none are lost. Formatting goes through buf because snprintf's NUL would overwrite the byte
  // after the field.
  int n = std::snprintf(buf, sizeof buf, "%*u", f.def.width, block);
  std::memcpy(out, buf + (n - f.def.width), f.def.width);
}

HeaderCheck checkHeader(const std::string& path) {
  HeaderCheck c;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    c.status = HeaderCheck::CannotOpen;
    return c;
  }
  struct stat st {};
  fstat(fd, &st);
  c.fileSize = static_cast<uint64_t>(st.st_size);
  // The header length is a 16-bit number, so 65536 bytes always cover the whole header.
  std::string head(std::min<uint64_t>(c.fileSize, 65536), '\0');
  ssize_t got = pread(fd, head.data(), head.size(), 0);
  ::close(fd);
  // A failed read leaves head empty and is reported as TooSmall.
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (head.size() < 32 || head.size() < le16(head.data() + 8)) {
    c.status = HeaderCheck::TooSmall;
    return c;
  }
  // Filled in before the full parse so that the caller has these values even when the status is
  // ZeroRecordLength or Corrupt.
  c.header.recordCount = le32(head.data() + 4);
  c.header.headerLength = le16(head.data() + 8);
  c.header.recordLength = le16(head.data() + 10);
  c.header.version = static_cast<uint8_t>(head[0]);
  c.header.codePage = static_cast<uint8_t>(head[29]);
  // Tested ahead of parseLayout, which would refuse it too but leave only the status Corrupt.
  if (c.header.recordLength == 0) {
    c.status = HeaderCheck::ZeroRecordLength;
    return c;
  }
  try {
    c.header = parseLayout(head, path).header;
  } catch (const XbaseError&) {
    c.status = HeaderCheck::Corrupt;
    return c;
  }
  // Cannot wrap, as the header was found to lie within the bytes read. The division drops a
  // partial record and a trailing end byte: 530 bytes with a header of 129 and records of 20 give
  // 401 / 20 = 20 records.
  uint64_t data = c.fileSize - c.header.headerLength;
  int64_t records = static_cast<int64_t>(data / c.header.recordLength);
  c.countDifference = records - static_cast<int64_t>(c.header.recordCount);
  if (c.countDifference != 0) c.status = HeaderCheck::CountMismatch;
  return c;
}

// A file that cannot be opened or read, or is not a regular file, gives false, so true is returned
// only on evidence from the file itself.
bool headerCutShort(const std::string& path) {
  // Never through a link, and a pipe under the name holds nothing up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char head[32];
  const bool got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                   (st.st_size < 32 || ::pread(fd, head, sizeof head, 0) == 32);
  ::close(fd);
  if (!got) return false;
  // The size test comes first because head is not filled for files under 32 bytes. A 200-byte file
  // whose header length is 392 counts as cut short only if its record count is 0.
  return st.st_size < 32 || (le32(head + 4) == 0 && static_cast<uint64_t>(st.st_size) < le16(head + 8));
}

}  // namespace vy::table
