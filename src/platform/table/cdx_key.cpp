// Key encoding: every key type becomes bytes whose memcmp order is the xBase order.
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/table/cdx.h"

namespace vy::table {
namespace {

// IEEE doubles made sortable as unsigned big-endian bytes: positives get the sign bit set,
// negatives are inverted whole, so larger magnitudes of negatives sort lower.
std::string sortableDouble(double d) {
  if (d == 0) d = 0;  // -0 sorts as 0
  uint64_t bits = std::bit_cast<uint64_t>(d);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t(1) << 63);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = char(bits >> (56 - 8 * i));
  return out;
}

// Integer keys as Visual FoxPro keeps them: 4 bytes big-endian with the sign bit flipped.
std::string sortableInteger(double d) {
  double r = std::round(d);
  if (!(r >= -2147483648.0)) r = -2147483648.0;  // NaN too
  if (r > 2147483647.0) r = 2147483647.0;
  uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(r)) ^ 0x80000000u;
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = char(bits >> (24 - 8 * i));
  return out;
}

double dayNumber(const Value& v) {
  if (v.type() == 'T') {
    DateTime t = v.asDateTime();
    return t.jd + t.ms / 86400000.0;
  }
  return v.asDate().jd;
}

bool kindMatches(const Value& v, char keyType) {
  switch (keyType) {
    case 'C': return v.isText();
    case 'D': case 'T': return v.type() == 'D' || v.type() == 'T';
    case 'L': return v.type() == 'L';
    default: return v.isNumeric();
  }
}

}  // namespace

int keyLengthFor(char keyType, int textLength) {
  switch (keyType) {
    case 'C': return textLength;
    case 'L': return 1;
    case 'I': return 4;
    default: return 8;
  }
}

std::string encodeKey(const Value& v, char keyType, int keyLength, bool partial) {
  if (keyType == 'M') keyType = 'C';
  int width = keyLengthFor(keyType, keyLength);
  if (v.isNull()) return std::string(width, '\0');
  if (!kindMatches(v, keyType))
    throw XbaseError(vy::err::kTypeMismatch, "", "Key value does not match the index key type");
  switch (keyType) {
    case 'C': {
      std::string s = v.asText().substr(0, width);
      if (!partial) s.resize(width, ' ');
      return s;
    }
    case 'D': case 'T': return sortableDouble(dayNumber(v));
    case 'L': return v.asLogical() ? "T" : "F";
    case 'I': return sortableInteger(v.asNumber());
    default: return sortableDouble(v.asNumber());
  }
}

}  // namespace vy::table
