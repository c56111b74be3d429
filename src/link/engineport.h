// The engine's member `Rs485`: the port classes tied to the engine's port list. Opening and
// closing keep the port list's handle and closed flag in step (and report a port that ends
// disabled through the site's COMM-error add-in); `transmit` finds the controller's port in
// the port list, reopens or pings a network port first, skips the exchange on a closed or
// disabled port, and above interface level 9.99 adds the transmit id and tries up to four
// times. It binds the engine's link callbacks.
#pragma once

#include <string>

#include "link/rs485.h"

namespace vy::table {
class WorkArea;
}

namespace vy::link {

class EnginePort : public rs485 {
 public:
  explicit EnginePort(vycomm& engine);

  long open_port(int row, bool force = false) override;
  long close_port(int row, const std::string& caller) override;
  std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                       bool* ping_first = nullptr, bool no_transmit_id = false) override;
  // Exchanges on network links travel side by side, one thread a link (exchanges on one
  // link one after another); the others, and those whose port the port list holds closed, go
  // in turn first. Log rows and callbacks keep the batch's order; transmit ids go as transmit's.
  void transmit_side_by_side(std::vector<Exchange>& batch) override;

  // The transmit ids, in turn; each goes out with bit 7 set.
  static constexpr std::string_view kTransmitIds = "123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The next transmit id character, taken; and the one that follows index `index` (0 to 35).
  char next_transmit_id();
  static char transmit_id_after(int index);

 private:
  // The port list positioned on the row of a port name; nullptr without one.
  table::WorkArea* list_row(const std::string& name);
  void back_to_active();
  void report_comm_error(int row);
  // The port row of a machine on a network port the port list does not hold closed (it may
  // not be connected yet: its first exchange connects it, as transmit does), else 0.
  int open_network_row(double machine);
  std::string exchange(double machine, const std::string& message, int timeout_ms, bool no_response, bool with_id);
};

}  // namespace vy::link
