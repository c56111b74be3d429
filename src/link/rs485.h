// `rs485`: the port array of the engine's controllers. Adds to `rs232` the framed exchange
// `transmit` with its answer checks and link callbacks, the ping of network ports through
// `Pinglet`, the error texts of socket results and of the port layer's codes, and the
// communication log: one `CommLog` ring row (copied into the day's HISTORY\LOG file) for
// every exchange and port action, and the exchange counters per unit.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "link/rs232.h"
#include "platform/expr/value.h"

namespace vy::table {
class WorkArea;
}

namespace vy::link {

class vycomm;

// A communication-log key: MMDDhhmmss plus a sequence in thousandths, and its year.
struct LogKey {
  double dtime = 0;
  int dyear = 0;
};

// The next key after `last` at local time `now`: the present second plus .001, or the last
// key plus .001 when that is not greater (more rows in one second, a clock set back, the
// year turning back). Never waits for the clock.
LogKey next_log_key(const std::optional<LogKey>& last, DateTime now);

// The answer buffer's outcome: 0, or 888889 to 888892 (empty, no NUL, several NULs, STX).
long check_answer(const std::string& buffer, bool no_response);

class rs485 : public rs232 {
 public:
  explicit rs485(vycomm& engine);

  // Binds the library, reads "Log Size" and "Ping_Wait", starts the communication log.
  void Init() override;
  // Closes the ports, writes the closing log row, releases the ping library.
  void Destroy() override;

  // One framed exchange with the unit's controller (ping_first and no_transmit_id are the
  // engine member's).
  std::string transmit(double machine, const std::string& message, int timeout_ms, bool no_response = false,
                       bool* ping_first = nullptr, bool no_transmit_id = false) override;
  long open_port(int row, bool force = false) override;
  long close_port(int row, const std::string& caller) override;
  long write(const std::string& text, int row) override;
  std::string read(int row) override;
  long get_input_buffer_count(int row) override;
  int getportnumber(double machine, bool coil_port = false) override;
  // The handle of the unit's port, opening it when closed; -1 when none.
  int getporthandle(double machine, bool coil_port = false);
  bool ping_port(int row) override;
  // 1 when every controller on the unit's port has reached the error limit.
  int chkothermachs(int unit);
  std::string get_error_text(long code) override;
  // The frame check value of a text ("" without polarity); the library adds its own.
  std::string checksum(const std::string& text) const;
  // The two-character unit id of a machine: from its poll row's `vy_ident`, else its number.
  std::string unit_id(double machine);

  // Communication log.
  LogKey indxtime(const std::optional<LogKey>& last) const;
  void commlog_special(const std::string& action, int row, const std::string& input = {}, int port_id = 0,
                       bool no_port_name = false);
  void log2historyfile();

  int Log_File_Num = 7000;  // ring size; 0 or less: no exchange and action rows
  double LogRecCount = 0;
  std::optional<LogKey> lastlogtime;
  int pingwait = 1000;
  int transmit_id = 0;

 protected:
  // An exchange in three steps, so that exchanges on different links can travel at once:
  // `depart` (the log row, on the engine's thread), `travel` (the library call alone; safe on
  // another thread for a port no other thread uses meanwhile) and `arrive` (outcome, log row,
  // callbacks, counters, on the engine's thread). transmit is the three in a row.
  struct Trip {
    double machine = 0;
    std::string id, message, buffer;
    int handle = 0;
    int timeout_ms = 0;
    bool no_response = false;
    uint32_t logged = 0;
    long outcome = 0;
    double seconds = 0;
  };
  Trip depart(double machine, const std::string& message, int timeout_ms, bool no_response);
  void travel(Trip& trip);
  std::string arrive(Trip& trip);

  vycomm& engine_;

 private:
  struct Row {
    std::string output, input, errtext;
    long lasterr = 0;
    double resptime = 0;
    int portid = 0;
  };
  void write_row(const Row& row);
  // An exchange's row, written before the message goes (so that a killed process still shows
  // what it sent last) and completed with the answer: its record number, 0 when not logged.
  uint32_t open_row(const Row& row);
  void close_row(uint32_t recno, const Row& row);
  void ring_step(table::WorkArea& log, double& count);
  void fill(table::WorkArea& log, const Row& row, bool copy = true);
  void edge_row(const std::string& action, bool first);
  void count_exchange(double machine);
  std::string version_text() const;

  std::unique_ptr<Pinglet> pinglet_;
};

}  // namespace vy::link
