// The commands of a controller's query result list: clearing it ("QX"), creating its column
// headers ("QH") and its rows value by value ("QD"), each reply checked for its length and its
// numeric fields. A create whose reply was lost asks the list's state with the bare frame and
// sends again only what did not arrive. Results are the controller's result letters ("0" done,
// "1" the list came unlocked, "4"/"5" memory low); empty when the controller went off line or
// answered out of shape. Every create ends after orders::kExchangeCap answers without the
// expected index, which counts as a malformed reply.
#pragma once

#include <string>

#include "labels/controller.h"

namespace vy::lists {

struct QueryReply {
  enum Status { Ok, LinkFailure, Malformed };
  Status status = Ok;
  char backup = ' ';
  long elements = 0, column = 0, row = 0, index = 0;
  std::string result;  // empty unless Ok
  bool ok() const { return status == Ok; }
};

class QueryCommands {
 public:
  explicit QueryCommands(labels::ControllerLink& link) : link_(link) {}

  // "Q" + sub: elements left, backup flag, list index.
  QueryReply q_command(const std::string& sub);
  // "QH" + text: the column just created.
  QueryReply qh_command(const std::string& text);
  // "QD" + text: the column just filled and the current row.
  QueryReply qd_command(const std::string& text);

  // Clears the list, at most ten counted clears while elements remain; "9" when the tenth
  // was needed.
  std::string zap_query();
  // `option` "C" (first column) or "A"; `expected` the column's number.
  std::string create_query_header(const std::string& option, const std::string& item, long expected);
  // `option` "C+" + row id + "$" (first value) or "A"; `value` ends with "$".
  std::string create_query_detail(const std::string& option, const std::string& value, long column, long row);

 private:
  QueryReply reply_of(const std::string& frame, size_t length, bool rows);
  std::string create(const std::string& bare, const std::string& frame, long column, long row);

  labels::ControllerLink& link_;
};

}  // namespace vy::lists
