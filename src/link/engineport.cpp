/*
 * Ties the serial and network link code to the engine's port list. A send looks up the
 * controller's port there, opens or pings a network port where needed, exchanges the message and
 * leaves the list on the active record again. A message that cannot go out is still logged and
 * reported as a timeout. For batches, network exchanges run in parallel, one thread a link, while
 * opening, logging and callbacks stay on the calling thread.
 */
#include "link/engineport.h"

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "link/vycomm.h"
#include "platform/text/text.h"
#include "settings/settings.h"

extern char** environ;

namespace vy::link {

namespace {

// Compared with "greater than", so a controller at exactly 9.99 still works without the transmit
// id.
constexpr double kTransmitIdLevel = 9.99;
constexpr int kTransmitIdTries = 4;

}  // namespace

// The callbacks hold a reference to the engine, so it must outlive this port.
EnginePort::EnginePort(vycomm& engine) : rs485(engine) {
  TimeOut_Error_Proc_Var = [&engine](int unit) { engine.timeout_error(unit); };
  Good_Xmit_Proc_Var = [&engine](int unit) { engine.good_xmit(unit); };
  Bad_Xmit_Proc_Var = [&engine](int unit) { engine.communications_error(unit); };
}

table::WorkArea* EnginePort::list_row(const std::string& name) { return engine_.portlist_row(name); }

// Looking up a port moves the port list, so the public methods finish here to put it back on the
// active record. An active record outside the table is replaced by the first row, or by 0 when the
// list is empty.
void EnginePort::back_to_active() {
  table::WorkArea* list = engine_.session.find("portlist");
  if (!list) return;
  int& active = engine_.window.activerecord;
  if (active > 0 && static_cast<uint32_t>(active) <= list->recordCount()) {
    list->go(static_cast<uint32_t>(active));
    return;
  }
  list->goTop();
  active = list->eof() ? 0 : static_cast<int>(list->recno());
}

long EnginePort::open_port(int row, bool force) {
  if (!engine_.session.find("portlist")) return rs485::open_port(row, force);
  table::WorkArea* list = list_row(port(row).name);
  if (!list) return -1;
  // Read before the port is opened, because the replace below overwrites the flag and the report
  // needs its old value.
  const bool was_closed = list->field("portclosed").asLogical();
  // A serial port marked closed stays closed unless the caller forces it, while a network port may
  // be tried again at any time.
  if (was_closed && !force && !port(row).network()) {
    back_to_active();
    return -1;
  }
  const long result = rs485::open_port(row, force);
  // Reports only the change from open to disabled in an unforced opening, so a port already marked
  // closed does not start the site's program on each new attempt.
  if (port(row).disabled && engine_.printwhendone && !was_closed && !force) report_comm_error(row);
  if ((list = list_row(port(row).name)))
    list->replace({{"porthandle", Value::number(port(row).handle)}, {"portclosed", Value::logical(port(row).disabled)}});
  back_to_active();
  return result;
}

long EnginePort::close_port(int row, const std::string& caller) {
  const long result = rs485::close_port(row, caller);
  if (table::WorkArea* list = list_row(port(row).name))
    list->replace({{"porthandle", Value::number(port(row).handle)}, {"portclosed", Value::logical(port(row).disabled)}});
  back_to_active();
  return result;
}

// The site's program for a port that ended disabled, named in win_print.ini; only a file of
// the data folder is run, directly, with the comm name as its one argument.
void EnginePort::report_comm_error(int row) {
  const std::string name = text::trim(
      engine_.settings.get("PrintDoneOrders", "Report COMM Error", "", "ini", engine_.program.datadir + "win_print.ini"));
  if (name.empty()) return;
  const std::filesystem::path file = std::filesystem::path(engine_.program.datadir) / name;
  // The name must be a plain file name: one with a slash or backslash, "." or ".." is turned down,
  // since it could lead out of the data folder.
  const bool inside = name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
                      name != "..";
  if (!inside || !std::filesystem::is_regular_file(file)) {
    engine_.display_message("Warning", "Custom bundle label COMM error program file is missing.");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  std::string program = file.string(), argument = port(row).commname;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  // Started without a shell, so blanks or special characters in the two texts are not interpreted.
  // The engine waits until the program ends, and the time that took goes into the log row as the
  // response time.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  Last_Response_Time = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  commlog_special("Report COMM Error ", row, {}, port(row).handle);
}

char EnginePort::transmit_id_after(int index) {
  // Index 0 gives "1" with bit 7 set, 0xB1. There are 35 ids, so index 35 wraps round to the same
  // character.
  return static_cast<char>(kTransmitIds[static_cast<size_t>(index) % kTransmitIds.size()] | 0x80);
}

char EnginePort::next_transmit_id() {
  const char id = transmit_id_after(transmit_id);
  // The index moves from 0 to 1 and so on up to 35, then back to 1. Since 35 and 0 name the same
  // id, none is skipped or repeated at the turn.
  transmit_id = transmit_id % static_cast<int>(kTransmitIds.size()) + 1;
  return id;
}

// One exchange, or above level 9.99 up to four with the transmit id, which comes back as the
// answer's third character and is cut out of it.
std::string EnginePort::exchange(double machine, const std::string& message, int timeout_ms, bool no_response,
                                 bool with_id) {
  if (!with_id) return rs485::transmit(machine, message, timeout_ms, no_response);
  std::string answer;
  // A send-only exchange has no answer to carry the id back: it goes out once.
  const int tries = no_response ? 1 : kTransmitIdTries;
  for (int i = 0; i < tries; ++i) {
    // Every try takes a new id, so a late answer to an earlier try does not match this one.
    const char id = next_transmit_id();
    answer = rs485::transmit(machine, std::string(1, id) + message, timeout_ms, no_response);
    if (Last_Error == 0 && answer.size() > 3 && answer[2] == id) break;
  }
  if (answer.size() >= 3) answer.erase(2, 1);
  return answer;
}

std::string EnginePort::transmit(double machine, const std::string& message, int timeout_ms, bool no_response,
                                 bool* ping_first, bool no_transmit_id) {
  const int row = getportnumber(machine);
  const PollRow* poll = engine_.poll_row(machine);
  const bool with_id = poll && poll->UART_Ver > kTransmitIdLevel && !no_transmit_id;
  std::string answer;
  bool sent = false;
  if (table::WorkArea* list = row > 0 ? list_row(port(row).name) : nullptr) {
    const bool network = port(row).network();
    bool ping_ok = true;
    if (list->field("portclosed").asLogical() && network) {
      open_port(row);
    } else if (network && ping_first && *ping_first) {
      // The caller's flag is cleared after the ping, so a run of exchanges sharing it pings once.
      // When the port had to be reopened instead, the flag stays set.
      ping_ok = ping_port(row);
      *ping_first = false;
    }
    // Looked up again because open_port leaves the list on the active record, which may belong to
    // another port.
    list = list_row(port(row).name);
    if (list && !list->field("portclosed").asLogical() && ping_ok) {
      answer = exchange(machine, message, timeout_ms, no_response, with_id);
      sent = true;
    }
  }
  if (!sent) {
    // No port, a closed serial port, a network port that would not open, a failed ping.
    const std::string id = with_id ? std::string(1, transmit_id_after(transmit_id)) : std::string();
    // The error is set before the log row and the timeout callback, and once more after the
    // callback, which may have changed it.
    Last_Error = last_error_return = kSkipped;
    Last_Response_Time = 0;
    commlog_special(unit_id(machine) + id + message, row, {}, row > 0 ? port(row).handle : 0, true);
    if (TimeOut_Error_Proc_Var) TimeOut_Error_Proc_Var(convmachine(machine));
    Last_Error = last_error_return = kSkipped;
    answer.clear();
  }
  back_to_active();
  return answer;
}

int EnginePort::open_network_row(double machine) {
  const int row = getportnumber(machine);
  if (row < 1 || !port(row).network() || port(row).disabled) return 0;
  table::WorkArea* list = list_row(port(row).name);
  return list && !list->field("portclosed").asLogical() ? row : 0;
}

void EnginePort::transmit_side_by_side(std::vector<Exchange>& batch) {
  struct Leg {
    Exchange* x;
    bool with_id = false;
    int tries = 0;
    char id = 0;
  };
  std::vector<Leg> due;
  for (Exchange& x : batch) {
    // Exchanges that cannot travel in parallel are completed here, while the batch is still being
    // sorted and before any parallel one departs.
    if (!open_network_row(x.machine)) {
      x.answer = transmit(x.machine, x.message, x.timeout_ms);
      x.error = Last_Error;
      continue;
    }
    const PollRow* poll = engine_.poll_row(x.machine);
    due.push_back({&x, poll && poll->UART_Ver > kTransmitIdLevel});
  }
  // A round: every due leg departs in order, the links carry them at once, they arrive in
  // order; a leg whose transmit id did not come back goes again in the next round.
  while (!due.empty()) {
    std::vector<Trip> trips;
    trips.reserve(due.size());
    for (Leg& leg : due) {
      if (leg.with_id) leg.id = next_transmit_id();
      trips.push_back(depart(leg.x->machine, leg.with_id ? std::string(1, leg.id) + leg.x->message : leg.x->message,
                             leg.x->timeout_ms, false));
    }
    // Grouped by handle, so that exchanges sharing a link stay in one lane and follow one another.
    // The lanes point into trips, which must not grow from here on.
    std::map<int, std::vector<Trip*>> links;
    for (Trip& trip : trips) links[trip.handle].push_back(&trip);
    {
      // The threads are joined when this block ends, so every trip is finished before the first
      // answer is taken below.
      std::vector<std::jthread> lanes;
      for (auto& [handle, lane] : links)
        lanes.emplace_back([this, &lane] {
          for (Trip* trip : lane) travel(*trip);
        });
    }
    std::vector<Leg> again;
    for (size_t i = 0; i < due.size(); ++i) {
      Leg& leg = due[i];
      std::string answer = arrive(trips[i]);
      // Read straight after arrive, because the next leg overwrites it.
      leg.x->error = Last_Error;
      const bool id_back = Last_Error == 0 && answer.size() > 3 && answer[2] == leg.id;
      // Only a leg that uses an id can go again. Its fourth failure brings tries to 4, the test
      // fails, and the last answer is handed over as it came, less its id position.
      if (leg.with_id && !id_back && ++leg.tries < kTransmitIdTries) {
        again.push_back(leg);
        continue;
      }
      if (leg.with_id && answer.size() >= 3) answer.erase(2, 1);
      leg.x->answer = std::move(answer);
    }
    due = std::move(again);
  }
  back_to_active();
}

}  // namespace vy::link
