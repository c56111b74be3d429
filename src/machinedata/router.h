// The record-type router of the record upload: the header of one fetched record (records
// left and type, laid out by the interface level) picks the reader of the production side
// that handles it: the production, SPC or error-message record reader, or none.
#pragma once

#include <string>
#include <string_view>

namespace vy::machinedata {

enum class RecordReader { None, Production, Spc, ErrorMessage };

struct RecordHeader {
  double left = 0;  // records in the controller's store, this one included; "*" reads 9999
  char type = 0;    // 0 when the reply has none
};

// From level 2.0: records left up to the first "$", the type after it; below: 3-6 and 7.
RecordHeader record_header(std::string_view reply, double level);

// The reader of a complete record reply (unit id first).
RecordReader record_reader(std::string_view reply, double level, bool track_spc);

}  // namespace vy::machinedata
