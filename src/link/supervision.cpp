// Link supervision: taking controllers off line, the per-port off-line bits, the alive probe
// that brings them back, the version query and the echo test of the command numbering.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "frame/prompt.h"
#include "frame/tables.h"
#include "link/statusreply.h"
#include "link/supervision.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {

// Marks a whole port as off in machsoff1. It lies above 2147483646, the largest value bits 1 to 30
// can form, so it cannot be mistaken for a set of units; it also needs more than 32 bits.
constexpr double kWholePort = 9999999999.0;
constexpr double kEps = 1e-9;

// Bit `bit` of a stored 10-digit number.
bool bit_set(double field, int bit) { return (static_cast<long long>(field) >> bit) & 1; }
double with_bit(double field, int bit, bool on) {
  long long v = static_cast<long long>(field);
  v = on ? v | (1LL << bit) : v & ~(1LL << bit);
  return static_cast<double>(v);
}

std::string pad_left(std::string s, size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

}  // namespace

std::string machine_unit_id(double machine) {
  char id[8];
  // Three digits are printed and the first is skipped, which leaves the last two: machine 7 gives
  // "07" and 123 gives "23".
  std::snprintf(id, sizeof id, "%03d", static_cast<int>(machine) % 1000);
  return std::string(id + 1);
}

bool num_string(std::string_view field) {
  const std::string t = text::trim(field);
  if (t.find_first_not_of('*') == std::string::npos) return true;  // empty or overflowed
  // This tests the character set and the number of dots, not their order, so a version with two
  // dots is not a number.
  return t.find_first_not_of("0123456789.-+E") == std::string::npos && std::count(t.begin(), t.end(), '.') <= 1;
}

std::string version_command(double level, double maxuart) {
  if (level + kEps < 3.07) return "v";
  if (level + kEps < 3.24) return "vX";
  char text[16];
  // The width of five includes the dot, so 3.5 is sent as "vE03.50".
  std::snprintf(text, sizeof text, "vE%05.2f", maxuart);
  return text;
}

double last_pattern(double level, const std::string& model, const std::string& version) {
  if (level <= 2.0 + kEps) return 974;
  const bool m = text::upper(model).find('M') != std::string::npos;
  // The lower limit needs an "M" in the model together with either level 3.0 or a version of at
  // least 6.5; at level 2.0 or below the method has already returned.
  return m && (level + kEps >= 3.0 || std::atof(version.substr(0, 5).c_str()) >= 6.5) ? 649 : 974;
}

std::string normal_version(const std::string& version, double level) {
  if (level + kEps < 3.07) {
    char text[16];
    // Below 3.07 "6.5" becomes " 6.50" and three trailing blanks; from 3.07 the text is
    // right-aligned in eight places instead.
    std::snprintf(text, sizeof text, "%5.2f", std::atof(version.c_str()));
    std::string v = text;
    v.resize(8, ' ');
    return v;
  }
  return pad_left(text::trim(version), 8);
}

bool vycomm::echo_problem_noticed() const {
  // The day difference is counted in, so the five-minute quiet period also holds across midnight.
  return echoonerror && (program.clock->now().jd - lastechoerror.jd) * 86400.0 +
                                (program.clock->now().ms - lastechoerror.ms) / 1000.0 < 300;
}

void vycomm::echo_fault() {
  if (comm_run_type == "HIDDEN")
    display_message("Warning", false, true, 0, 10214);
  else
    frame::ask_message(10214, {}, "stop", {"Ok"}, program.mqelsysname + "-COMM Error");
  // echo_problem_noticed reads these two. A good reply in probe_one clears the flag, so a new echo
  // is then reported even within the five minutes.
  echoonerror = true;
  lastechoerror = program.clock->now();
}

void vycomm::update_machsoff(int port_row, int unit, bool set, bool close) {
  table::WorkArea* list = session.find("portlist");
  if (!list || port_row < 1 || port_row > Rs485->port_count()) return;
  // The caller's work area and the list's record are put back at the end, because
  // check_offline_controllers calls this while walking the same table.
  table::WorkArea* caller = session.current();
  const uint32_t back = list->recno();
  if (portlist_row(Rs485->port(port_row).name)) {
    if (unit >= 1 && unit <= 90) {
      // The whole-port mark is not a bit pattern, so it has to be zeroed before single bits are
      // read or changed.
      if (list->field("machsoff1").asNumber() == kWholePort) list->replace("machsoff1", Value::number(0));
      // Each field holds 30 units in bits 1 to 30: unit 31 is bit 1 of machsoff2 and unit 90 is
      // bit 30 of machsoff3. Bit 0 stays unused.
      const int third = (unit - 1) / 30;
      const std::string field = "machsoff" + std::to_string(third + 1);
      const int bit = unit - 30 * third;
      const double now = list->field(field).asNumber();
      // Only a real change is written, so marking a unit that is already off does not close the
      // port a second time.
      if (bit_set(now, bit) != set) {
        list->replace(field, Value::number(with_bit(now, bit, set)));
        if (set && close) Rs485->close_port(port_row, "update_machsoff" + std::to_string(third + 1));
      }
    } else if (unit == 999) {
      // Unit 999 stands for the whole port. Either way the single bits in machsoff1 are
      // overwritten, while machsoff2 and machsoff3 keep theirs.
      list->replace("machsoff1", Value::number(set ? kWholePort : 0));
      if (set && close) Rs485->close_port(port_row, "update_machsoff4");
    }
  }
  if (back >= 1 && back <= list->recordCount()) list->go(back);
  if (caller) session.select(caller->number());
}

void vycomm::take_machine_offline(double machine, bool close) {
  const int unit = convmachine(machine);
  PollRow* row = poll_row(unit);
  if (unit < 1 || unit > 90 || !row) return;
  // An error count at the limit is what the other methods read as off line. It is set before the
  // port lookup, so it holds even when no port is found.
  row->Err_Count = Max_Err_Count;
  const int port_row = Rs485->getportnumber(row->Machine);
  if (port_row < 1) return;
  // Three dots, as in an IPv4 address, mark a network port. Other ports stay open whatever the
  // caller passes in close.
  const bool network = std::count(Rs485->port(port_row).name.begin(), Rs485->port(port_row).name.end(), '.') == 3;
  update_machsoff(port_row, unit, true, close && network);
}

void vycomm::offline_bit(int unit, bool set) {
  PollRow* row = poll_row(unit);
  // A bit is set only for a unit whose error count has reached the limit; clearing has no such
  // condition.
  if (!row || (set && row->Err_Count < Max_Err_Count)) return;
  const int port_row = Rs485->getportnumber(row->Machine);
  if (port_row > 0) update_machsoff(port_row, unit, set, false);
}

// Asks for model, version and level in up to ten attempts, since the right command depends on the
// level being asked for. Starting at level 0 it sends "v"; a reply reporting 3.30 makes the next
// attempt send the "vE" form. The three references are updated along the way, and failure shows in
// Last_Error or in the row's error count, not in the returned level.
double vycomm::get_uart_version(bool try_once, double machine, std::string& model, std::string& version,
                                double& level, bool no_transmit_id) {
  const std::string row_model = model, row_version = version;
  const double row_level = level;
  const int half = static_cast<int>(Std_Timeout / 2);
  double using_level = level;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    std::string command = version_command(using_level, maxcorvaneuart);
    std::string reply = Rs485->transmit(machine, command, half, false, nullptr, no_transmit_id);
    // After a failed query an "M" finds out whether the controller answers at all. If it does, the
    // simpler "v" or "vX" is tried, at most four times.
    for (int i = 0; i < 4 && Rs485->Last_Error != 0; ++i) {
      const std::string alive = Rs485->transmit(machine, "M", static_cast<int>(Std_Timeout), false, nullptr, no_transmit_id);
      if (Rs485->Last_Error != 0 || alive.size() != 9) {
        using_level = row_level;
        // An answer of the wrong length leaves no error behind, so one is put in to make the test
        // after the loop see a failure.
        Rs485->Last_Error = Rs485->Last_Error ? Rs485->Last_Error : PortObject::kNoHandle;
        break;
      }
      command = using_level + kEps < 3.07 ? "v" : "vX";
      reply = Rs485->transmit(machine, command, half, false, nullptr, no_transmit_id);
      // Switching between 0 and the row's own level lets both command forms have a turn.
      if (Rs485->Last_Error != 0) using_level = using_level == 0 ? row_level : 0;
    }
    if (Rs485->Last_Error != 0) {
      const PollRow* row = poll_row(machine);
      if (try_once || !row || row->Err_Count >= Max_Err_Count) return level;
      continue;
    }
    if (std::count(reply.begin(), reply.end(), '$') == 3) {
      const size_t d1 = reply.find('$'), d2 = reply.find('$', d1 + 1), d3 = reply.find('$', d2 + 1);
      const std::string got_model = reply.substr(2, d1 - 2), got_version = reply.substr(d1 + 1, d2 - d1 - 1),
                        got_level = reply.substr(d2 + 1, d3 - d2 - 1);
      // The separate test for empty text is needed because num_string accepts it.
      if (text::trim(got_level).empty() || !num_string(got_level)) {  // a level must be there
        // An earlier attempt may already have changed the three values, so the ones passed in are
        // restored before the unit goes off line.
        model = row_model, version = row_version, level = row_level;
        take_machine_offline(machine, true);
        return level;
      }
      const double learnt = std::atof(got_level.c_str());
      model = text::trim(got_model);
      level = learnt;
      const std::string v = text::trim(got_version);
      // From 3.24 the answer to a plain "v" or "vX" is provisional: its version is kept, but the
      // query is repeated with "vE".
      if (learnt + kEps >= 3.24 && command.rfind("vE", 0) != 0) {
        using_level = learnt;
        version = normal_version(v, learnt);
      } else if (learnt + kEps < 3.07 || std::count(v.begin(), v.end(), '.') == 2) {
        version = normal_version(v, learnt);
        return level;
      } else {
        using_level = learnt;
      }
      if (try_once) return level;
      continue;
    }
    // The old reply has no separators: two characters of unit id, seven of model and five of
    // version. It reports no level, so 1.99 is filled in, which falls under the tests for below
    // 2.0.
    if (reply.size() == 14) {
      model = reply.substr(2, 7);
      version = reply.substr(9, 5);
      version.resize(8, ' ');
      level = 1.99;
      return level;
    }
    take_machine_offline(machine, true);
    return level;
  }
  return level;
}

// Three "M" a pass with half, one and one and a half time-outs, each with the link's own
// overhead; two passes above level 9.99.
double vycomm::probe_worst_seconds(const PollRow& row) const {
  constexpr double kLinkOverhead = 0.25;
  const int passes = row.UART_Ver > 9.99 ? 2 : 1;
  // The three waits add up to three time-outs, so with Std_Timeout at 1000 a pass takes 3.75
  // seconds and two take 7.5.
  return passes * 3 * (Std_Timeout / 1000.0 + kLinkOverhead);
}

void vycomm::check_offline_controllers(bool all_ports, bool ping_first) {
  const std::string saved = activity_;
  updatevalue("Checking Offline Units");
  // Within a tick the pass keeps to one poll interval, so the live controllers' status poll
  // comes round; a pass left open is taken up where it stopped.
  const bool budgeted = InStatusTimer;
  // Only a call within a tick resumes a saved pass. Another call starts afresh and discards the
  // saved place.
  ProbePass pass = budgeted && probe_pass_.open ? probe_pass_ : ProbePass{true, all_ports, ping_first};
  probe_pass_.open = false;
  const auto start = std::chrono::steady_clock::now();
  int probed = 0;
  const auto out_of_time = [&](const PollRow& next) {
    // The first probe is allowed whatever it may cost, so each tick gets at least one controller
    // further.
    if (!budgeted || probed == 0) return false;
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return spent + probe_worst_seconds(next) > Poll_Interval / 1000.0;
  };
  table::WorkArea* list = session.find("portlist");
  for (uint32_t rec = pass.rec; list && rec <= list->recordCount(); ++rec) {
    const bool resumed = rec == pass.rec && pass.poll > 0;
    list->go(rec);
    const std::string group = text::trim(list->field("portgroup").asText());
    const std::string name = text::trim(list->field("portname").asText());
    if (group != "0" && group != "1" && group != "2") continue;
    const bool network = std::count(name.begin(), name.end(), '.') == 3;
    const bool open = !list->field("portclosed").asLogical() && list->field("porthandle").asNumber() > 0;
    // A resumed port skips this test, since it passed when the pass reached it and a probe may
    // have closed it since. Without all_ports, a closed port is taken only when it is a network
    // port.
    if (!resumed &&
        (pass.all_ports ? name.empty() : !(open || (network && list->field("portclosed").asLogical()))))
      continue;
    bool ping = resumed ? pass.ping : pass.ping_first;
    bool any_off = resumed && pass.any_off;
    for (size_t i = resumed ? pass.poll : 0; i < aPoll.size(); ++i) {
      PollRow& r = aPoll[i];
      if (r.Err_Count < Max_Err_Count || text::trim(r.portname) != name) continue;
      if (out_of_time(r)) {
        // The saved index is that of the row not yet probed, so the next tick begins with it.
        probe_pass_ = pass;
        probe_pass_.open = true;
        probe_pass_.rec = rec, probe_pass_.poll = i, probe_pass_.ping = ping, probe_pass_.any_off = any_off;
        updatevalue(saved);
        return;
      }
      any_off = true;
      probe_one(r, ping);
      ++probed;
      // probe_one raises this when the line echoes; the remaining rows of the port are passed
      // over, and the flag is cleared before the next port.
      if (echo_stop_) break;
      // Probing can move the list's record, so it is set again before the closed flag is read.
      list->go(rec);
      if (list->field("portclosed").asLogical()) break;
    }
    echo_stop_ = false;
    if (!any_off) {
      const int port_row = [&] {
        for (int p = 1; p <= Rs485->port_count(); ++p)
          if (Rs485->port(p).name == name) return p;
        return -1;
      }();
      update_machsoff(port_row, 999, true, false);
    }
  }
  // Worked out afresh because the probes may have learnt new levels. A pass cut short by the time
  // limit returns before this.
  oldvy100s = std::any_of(aPoll.begin(), aPoll.end(), [](const PollRow& r) { return r.UART_Ver < 2.0; });
  updatevalue(saved);
}

void vycomm::probe_one(PollRow& r, bool& ping) {
  const double machine = r.Machine;
  const bool with_id = r.UART_Ver > 9.99;
  std::string reply;
  bool good = false;
  // Above level 9.99 the first pass sends with the unit id and the second without it; other rows
  // get only the second.
  for (int pass = with_id ? 0 : 1; pass < 2 && !good; ++pass) {
    for (double factor : {0.5, 1.0, 1.5}) {
      reply = Rs485->transmit(machine, "M", static_cast<int>(Std_Timeout * factor), false, &ping, pass == 1);
      good = Rs485->Last_Error == 0 && reply.size() == 9;
      // Without a port handle longer waits cannot help, so both loops end at once.
      if (good || Rs485->Last_Error == PortObject::kNoHandle) break;
    }
    if (Rs485->Last_Error == PortObject::kNoHandle) break;
  }
  // A reply equal to what was sent, "07M" for machine 7, is the line's own echo. The method
  // returns before changing the row or the table. Within the quiet period the same reply counts as
  // an ordinary failure.
  if (text::trim(reply) == machine_unit_id(machine) + "M" && !echo_problem_noticed()) {
    echo_fault();
    echo_stop_ = true;
    return;
  }
  if (good) echoonerror = false;
  bool back = false;
  if (good) {
    // The query works on copies, so the row keeps its old values unless the controller really
    // comes back.
    std::string model = r.Model, version = r.Version;
    double level = r.UART_Ver;
    level = get_uart_version(r.UART_Ver == 0, machine, model, version, level, false);
    // A clean last transmission is not enough: get_uart_version may have taken the unit off line
    // over a malformed reply, which shows only in its error count.
    PollRow* now = poll_row(machine);
    if (Rs485->Last_Error == 0 && now && now->Err_Count < Max_Err_Count) {
      back = true;
      r.UART_Ver = level;
      r.Model = model;
      r.Version = version;
      r.Last_Patt = last_pattern(level, model, version);
      // A failed probe stores "9" in MachStat, so a unit returning after one shows as halted at
      // first.
      r.Status = r.MachStat != "0" ? "HALTED " : "RUNNING ";
      r.OrdBack = true;
    }
  }
  if (!back) {
    r.Status = "OFF LINE";
    r.MachStat = "9";
    // The port is left open, so that one silent controller does not cut off the others on it.
    take_machine_offline(machine, false);
  }
  frame::TableUse poll(program, session, "poll", std::string("machine"));
  if (poll.ok() && poll->seek(Value::number(machine)))
    poll->replace({{"status", Value::text(r.Status)},
                   {"machstat", Value::text(r.MachStat)},
                   {"last_patt", Value::number(r.Last_Patt)},
                   {"uart_ver", Value::number(r.UART_Ver)},
                   {"model", Value::text(r.Model)},
                   {"version", Value::text(r.Version)}});
}

void vycomm::echoresponsetest() {
  const std::string saved = activity_;
  updatevalue("Checking for Echoed Response");
  PollRow* r = poll_row(comdresptest);
  const int port_row = r ? Rs485->getportnumber(r->Machine) : -1;
  if (r && r->UART_Ver + kEps >= 3.25 && port_row > 0 && r->Err_Count < Max_Err_Count) {
    for (int i = 0; i < 65; ++i) {
      // The number runs from 1 to 999998 and then starts again at 1, so consecutive commands never
      // carry the same one and a late answer is noticed.
      echonumber = echonumber + 1 >= 999999 ? 1 : echonumber + 1;
      const std::string number = std::to_string(static_cast<long>(echonumber));
      const std::string reply = Rs485->transmit(r->Machine, "~" + number, static_cast<int>(Std_Timeout / 2));
      const size_t dollar = reply.find('$');
      // The number stands between the two-character unit id and the '$': "0742$" gives "42".
      const std::string got = dollar == std::string::npos ? std::string() : reply.substr(2, dollar - 2);
      const bool echo_good = std::count(reply.begin(), reply.end(), '$') == 1 && dollar > 2 && num_string(got) &&
                             got == number;
      // A wrong answer adds half an error, so two make a whole one. Failed transmissions are not
      // counted here.
      if (Rs485->Last_Error == 0 && r->Err_Count < Max_Err_Count && !echo_good) r->Err_Count += 0.5;
      if (r->Err_Count >= Max_Err_Count) {
        display_message("Warning", false, true, r->Machine,
                        "Command response error - sent " + number + "  recieved " + got);
        // Reaching the limit ends the test early and, on a network port, also asks for the port to
        // be closed.
        take_machine_offline(r->Machine, true);
        break;
      }
    }
  }
  updatevalue(saved);
}

}  // namespace vy::link
