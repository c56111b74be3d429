/*
 * Decides from the first characters of a fetched reply which reader takes it. record_reader asks
 * record_header for the count and type, gives None when nothing is left, then tests the type sets
 * in order, with higher levels opening more of them.
 */
#include "machinedata/router.h"

#include "orders/fields.h"
#include "platform/expr/format.h"

namespace vy::machinedata {

namespace {

// The "*" becomes 9999 so that it passes the `left <= 0` test in record_reader as a positive
// count.
double records_left(std::string_view field) {
  return field.find('*') != std::string_view::npos ? 9999 : expr::valText(field);
}

}  // namespace

RecordHeader record_header(std::string_view reply, double level) {
  RecordHeader h;
  if (orders::levelCode(level) >= 200) {
    const size_t dollar = reply.find('$');
    if (reply.size() < 3) return h;
    h.left = records_left(reply.substr(2, dollar == std::string_view::npos ? std::string_view::npos : dollar - 2));
    if (dollar != std::string_view::npos && dollar + 1 < reply.size()) h.type = reply[dollar + 1];
    return h;
  }
  h.left = records_left(orders::field(reply, 3, 4));
  if (reply.size() >= 7) h.type = reply[6];
  return h;
}

RecordReader record_reader(std::string_view reply, double level, bool track_spc) {
  const RecordHeader h = record_header(reply, level);
  if (h.left <= 0) return RecordReader::None;
  const int code = orders::levelCode(level);
  const char t = h.type;
  const auto one_of = [t](std::string_view set) { return t != 0 && set.find(t) != std::string_view::npos; };
  // Comes before the SPC test: at this level "9" and "A" go to Production even when track_spc is
  // set.
  if (code == orders::kFirmwareLevel && one_of("789A")) return RecordReader::Production;
  if (one_of("12345678CF")) return RecordReader::Production;
  if (code < 306) return RecordReader::None;
  if (one_of("9AB") && track_spc) return RecordReader::Spc;
  if (code < 310) return RecordReader::None;
  if (t == 'E') return RecordReader::ErrorMessage;
  return RecordReader::None;
}

}  // namespace vy::machinedata
