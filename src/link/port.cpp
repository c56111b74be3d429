/*
 * Behaviour of a port object with no transport library behind it: an exchange records what was
 * sent, fails with the missing-handle code and reports a timeout, and a batch is simply a loop
 * over that.
 */
#include "link/port.h"

#include <algorithm>

namespace vy::link {

bool PortRow::network() const { return std::count(name.begin(), name.end(), '.') == 3; }

std::string PortObject::transmit(double machine, const std::string& message, int /*timeout_ms*/, bool /*no_response*/,
                                 bool* /*ping_first*/, bool /*no_transmit_id*/) {
  Last_Sent_Var = message;
  Last_Received_Var.clear();
  Last_Error = last_error_return = kNoHandle;
  Last_Response_Time = 0;
  if (TimeOut_Error_Proc_Var) TimeOut_Error_Proc_Var(static_cast<int>(machine) % 100);
  return {};
}

void PortObject::transmit_side_by_side(std::vector<Exchange>& batch) {
  for (Exchange& x : batch) {
    // `Last_Error` is copied at once because the next exchange of the batch overwrites it.
    x.answer = transmit(x.machine, x.message, x.timeout_ms);
    x.error = Last_Error;
  }
}

std::string PortObject::get_error_text(long code) {
  return (code == kNoHandle ? std::string("Bad port handle") : std::string("Undocumented Comm Port Error")) + "  " +
         std::to_string(last_error_return);
}

}  // namespace vy::link
