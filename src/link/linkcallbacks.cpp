// The link callbacks the port object runs after every exchange: the error count of the
// controller's poll row rises by 1 after a time-out (or a missing or skipped port), by 0.5
// after any other failure, and goes back to 0 after a good exchange; a connection closed
// under an exchange puts every controller of its port at the error limit.
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {

PollRow* unit_row(vycomm& e, int unit) {
  const int row = e.aMachine.row(unit);
  return row > 0 && static_cast<size_t>(row) <= e.aPoll.size() ? &e.aPoll[static_cast<size_t>(row - 1)] : nullptr;
}

}  // namespace

void vycomm::timeout_error(int unit) {
  if (PollRow* r = unit_row(*this, unit)) {
    r->Err_Count += 1;
    offline_bit(unit, true);
  }
}

void vycomm::communications_error(int unit) {
  PollRow* r = unit_row(*this, unit);
  if (unit < 1 || unit > 90 || !r) return;
  const long e = Rs485->Last_Error;
  if (e != 10053 && e != 10054 && e != 10060) {
    r->Err_Count += 0.5;
    offline_bit(unit, true);
    return;
  }
  // The connection is gone: every controller on that port is off line, its bit set.
  const std::string port = text::trim(r->portname);
  for (const PollRow& other : aPoll)
    if (text::trim(other.portname) == port) take_machine_offline(other.Machine, true);
}

void vycomm::good_xmit(int unit) {
  if (PollRow* r = unit_row(*this, unit)) {
    r->L_err_count = r->Err_Count;
    r->Err_Count = 0;
    offline_bit(unit, false);
  }
}

}  // namespace vy::link
