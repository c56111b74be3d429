// What the order and the item download share: the controller pass (the order-memory lock,
// the problem that ends a pass, the judging of a line's result), the label library lookup of
// print messages, and the small reads and writes of `poll` both make.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orders/exchange.h"
#include "orders/prefixseek.h"
#include "platform/table/session.h"

namespace vy::link {
class vycomm;
struct PollRow;
}  // namespace vy::link

namespace vy::orders {

// A controller's free memory reads as 20 % or less.
bool memory_low(const std::string& memory_prc);

// The operator's text for the problem a result shows.
std::string problem_text(const std::string& result, bool offline);

// The controller of one pass: its order memory lock and the problem that ends the pass.
struct Pass {
  Pass(link::vycomm& e, double unit, double interfaceLevel)
      : engine(e), c(e, unit, interfaceLevel), machine(unit), level(interfaceLevel) {}
  link::vycomm& engine;
  Controller c;
  double machine, level;
  bool locked = false, problem = false;
  std::string reason;  // of the last problem, for the operator message

  void lock();
  // Unlocks only a lock still held.
  void unlock();
  // Judges the result of a line sent into the current order or item: false on a problem,
  // whose reason is kept; a lost lock and low memory are recorded.
  bool judge(const std::string& result);
};

// A print message found in the label library: its text and whether its printer is the
// 4800-baud marking head whose messages are padded.
struct LibraryMessage {
  bool found = false;
  std::string text;
  bool pad = false;
};
// The `defprint` row of the first library name that is not empty, for the tag type and
// selector, based "CORVANE".
LibraryMessage library_message(link::vycomm& e, const std::vector<std::string>& libraries, const std::string& tagtype,
                               const std::string& selector);

// The owed footage of an operator's next-orders request after an order of `remaining` feet
// went into the controller, or came out of it.
double owed_after_placing(double owed, double remaining, bool disablsend);
double owed_after_deleting(double owed, double remaining, double minfootage, bool disablsend);

// Writes the owed footage to the `poll` row and the poll array.
void write_owed(link::vycomm& e, double machine, double owed);

// A return notice for the order (reason "M" placed, "U" unscheduled) when both "ReturnOrders"
// and "OutPutProd" are on; the notice itself is the returns' job.
void return_notify(link::vycomm& e, const std::string& reason, double ordid);

// The first `ctrlrfld` row of the controller for `datatype`: its active fields' texts, by
// field number from 1 (empty for a field not in use).
std::vector<std::string> user_field_texts(link::vycomm& e, double machine, const std::string& datatype, int fields);

}  // namespace vy::orders
