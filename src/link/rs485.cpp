/*
 * Runs framed exchanges with controllers over the base port layer and reduces each library result
 * to one outcome code that drives the log, the link callbacks and the counters. An exchange passes
 * a `Trip` through `depart`, `travel` and `arrive`, in that order; `travel` touches nothing but
 * the trip and the library. Port actions wrap the base method with a timer and a log row. All of
 * them share `Last_Error`, `last_error_return` and `Last_Response_Time`, so a nested call
 * overwrites what an outer one left there.
 */
#include "link/rs485.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

#include "frame/texts.h"
#include "link/vycomm.h"
#include "platform/clock/clock.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::link {

namespace {

using Steady = std::chrono::steady_clock;

// Measured on the steady clock, so setting the computer's clock during an exchange does not
// distort the response time.
double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// The answer buffer handed to the library: far more than the library asks for.
constexpr size_t kAnswerBuffer = 8192;
static_assert(kAnswerBuffer >= CL_ANSWER_SIZE);

std::string padded(long value, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%*ld", width, value);
  return buf;
}

// The socket results that mean the connection is gone.
bool connection_closed(long code) { return code == 10053 || code == 10054 || code == 10060; }

}  // namespace

rs485::rs485(vycomm& engine) : rs232(engine.program.progdir), engine_(engine) {}

// The order of the tests decides the code: a leading NUL is reported as no response before NULs
// are counted, unless the caller expected none, when that single NUL passes. "01OK", one NUL and
// trailing blanks gives 0; a second NUL gives kManyNul. STX is searched for in the whole buffer,
// including what follows the NUL.
long check_answer(const std::string& buffer, bool no_response) {
  if (!no_response && !buffer.empty() && buffer[0] == '\0') return kNoResponse;
  const auto nuls = std::count(buffer.begin(), buffer.end(), '\0');
  if (nuls == 0) return kNoNul;
  if (nuls > 1) return kManyNul;
  if (buffer.find('\x02') != std::string::npos) return kStxFound;
  return 0;
}

void rs485::Init() {
  rs232::Init();
  aErrStat = {};
  const IniReader ini(engine_.settings);
  Log_File_Num = static_cast<int>(ini.number("Vy_Comm", "Log Size", "7000"));
  // The floor keeps short waits out: a setting of 200 becomes 1000. A setting of 99999 or more
  // makes `ping_port` skip the ping.
  pingwait = std::max(1000, static_cast<int>(ini.number("Vy_Comm", "Ping_Wait", "1000")));
  transmit_id = 0;
  edge_row("Started Logging", true);
}

void rs485::Destroy() {
  rs232::Destroy();
  edge_row("Stopped Logging", false);
  pinglet_.reset();
}

// A `vy_ident` of 0 counts as not set, and the machine number is used instead. The number is
// printed with three digits and loses the first: 7 gives "07", 123 gives "23".
std::string rs485::unit_id(double machine) {
  const PollRow* r = engine_.poll_row(machine);
  const double id = r && r->vy_ident != 0 ? r->vy_ident : machine;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", static_cast<int>(id) % 1000);
  return std::string(buf).substr(1);
}

// Port rows count from 1, and -1 means no port name or no row bearing it. Unit 0 has no coil port
// of its own: it takes the common `coilport`, or with "NONE" the first port of group C.
int rs485::getportnumber(double machine, bool coil_port) {
  const int unit = convmachine(machine);
  std::string name;
  if (const PollRow* r = engine_.poll_row(machine)) name = coil_port ? r->coilname : r->portname;
  if (coil_port && unit == 0) {
    name = coilport;
    if (text::upper(text::trim(name)) == "NONE") {
      name.clear();
      for (const PortRow& p : aports)
        if (p.group == "C") {
          name = p.name;
          break;
        }
    }
  }
  name = text::trim(name);
  if (name.empty()) return -1;
  for (int row = 1; row <= port_count(); ++row)
    if (port(row).name == name) return row;
  return -1;
}

// The disabled flag is looked at only while a handle is held; a closed port is opened anew.
// Results of the opening outside 1 to 999 are codes, not handles, and become -1.
int rs485::getporthandle(double machine, bool coil_port) {
  const int row = getportnumber(machine, coil_port);
  if (row < 0) return -1;
  const PortRow& p = port(row);
  if (p.handle > 0) return p.disabled ? -1 : p.handle;
  const long opened = open_port(row);
  return opened >= 1 && opened <= 999 ? static_cast<int>(opened) : -1;
}

// The result is what `arrive` stores in the port's `alloff`: a single controller below the error
// limit on the same port name is enough for 0. An unknown unit also gives 0.
int rs485::chkothermachs(int unit) {
  const int row = engine_.aMachine.row(unit);
  if (row == 0) return 0;
  const std::string name = text::trim(engine_.aPoll[static_cast<size_t>(row - 1)].portname);
  for (const PollRow& r : engine_.aPoll)
    if (text::trim(r.portname) == name && r.Err_Count < engine_.Max_Err_Count) return 0;
  return 1;
}

bool rs485::ping_port(int row) {
  if (pingwait >= 99999) return true;
  // Loaded at the first ping and kept until `Destroy`. When loading fails the pointer stays empty,
  // so the next ping tries to load again.
  if (!pinglet_) pinglet_ = Pinglet::load(engine_.program.progdir + kPingletFile);
  const auto start = Steady::now();
  long result = 0;
  std::string logtext;
  if (pinglet_) {
    const int32_t wait = pingwait;
    result = pinglet_->PING(port(row).name.c_str(), &wait);
    logtext = "Ping result = " + padded(result, 6);
    last_error_return = result > 0 ? 0 : kPingFailed;
  } else {
    last_error_return = kAddressNotFound;
  }
  Last_Error = last_error_return;
  Last_Response_Time = seconds_since(start);
  commlog_special("Ping Port ", row, logtext, port(row).handle);
  return result > 0;
}

// A network port must answer a ping before it is opened. When it does not, the port is marked
// disabled and 0 is returned with the ping's own log row and time, without an "Open Port" row.
long rs485::open_port(int row, bool force) {
  const auto start = Steady::now();
  long result = 0;
  if (port(row).network()) {
    if (!ping_port(row)) {
      port(row).handle = 0;
      port(row).disabled = true;
      return 0;
    }
    result = rs232::open_port(row, force);
    if (result < 1 || result > 999) {
      // One more attempt after a quarter of a second, for network ports only; the second result
      // stands whatever it is.
      engine_.program.clock->sleep(std::chrono::milliseconds(250));
      result = rs232::open_port(row, force);
    }
  } else {
    result = rs232::open_port(row, force);
  }
  PortRow& p = port(row);
  if (p.handle > 0 && p.configure != "F") {
    const long echo = lib().SetTestEcho(p.handle, p.echo == "T" ? 1 : 0);
    last_error_return = echo;
    if (echo != 0) {
      Last_Error = EXBadEcho;
      // The caller gets this code instead of the handle. The handle itself is dropped from the
      // port row only when the library reports that it has no such port or that the port is not
      // serial; after another refusal it stays there.
      result = kEchoRefused;
      commlog_special("Set Test Echo ", row);
      if (echo == CL_NO_PORT || echo == CL_NOT_SERIAL) {
        p.handle = 0;
        p.alloff = 0;
        p.disabled = true;
      }
    }
  }
  // Covers the ping, the pause between two attempts and the echo setting, and replaces the time
  // `ping_port` stored.
  Last_Response_Time = seconds_since(start);
  commlog_special("Open Port ", row, {}, p.handle);
  return result;
}

long rs485::close_port(int row, const std::string& caller) {
  const auto start = Steady::now();
  // Taken before the close, so that the log row carries the handle the port had until then.
  const int old = port(row).handle;
  const long result = rs232::close_port(row, caller);
  Last_Response_Time = seconds_since(start);
  commlog_special("Close Port [" + caller + "]", row, {}, old);
  return result;
}

long rs485::write(const std::string& text, int row) {
  if (text.empty()) return 0;
  const auto start = Steady::now();
  const int used = port(row).handle;
  const long result = rs232::write(text, row);
  Last_Response_Time = seconds_since(start);
  commlog_special("Write ", row, text, used);
  return result;
}

long rs485::get_input_buffer_count(int row) {
  const auto start = Steady::now();
  const long count = rs232::get_input_buffer_count(row);
  Last_Response_Time = seconds_since(start);
  commlog_special("Get Input Buffer Count ", row, padded(count, 5), port(row).handle);
  return count;
}

std::string rs485::read(int row) {
  const auto start = Steady::now();
  const int used = port(row).handle;
  std::string text = rs232::read(row);
  Last_Response_Time = seconds_since(start);
  commlog_special("Read ", row, text, used);
  return text;
}

// The last two parameters have no effect here. A failed exchange returns an empty string, so
// callers must read `Last_Error` to tell it from an empty answer.
std::string rs485::transmit(double machine, const std::string& message, int timeout_ms, bool no_response,
                            bool* /*ping_first*/, bool /*no_transmit_id*/) {
  Trip trip = depart(machine, message, timeout_ms, no_response);
  travel(trip);
  return arrive(trip);
}

rs485::Trip rs485::depart(double machine, const std::string& message, int timeout_ms, bool no_response) {
  // The buffer is filled with spaces, not NULs, because `check_answer` judges the answer by the
  // NULs found in it; a zeroed buffer would be taken for no response.
  Trip trip{machine, unit_id(machine), message, std::string(kAnswerBuffer, ' ')};
  trip.timeout_ms = timeout_ms;
  trip.no_response = no_response;
  Last_Sent_Var = trip.id + text::trim(message);
  // Opening a closed port logs its own rows, so this comes before the exchange's row is opened.
  trip.handle = getporthandle(machine);
  trip.logged = open_row({trip.id + text::trim(message), {}, {}, 0, 0, trip.handle});
  return trip;
}

void rs485::travel(Trip& trip) {
  const auto start = Steady::now();
  // Stands when there is no usable handle: the library is then not called, and `arrive` treats the
  // trip like a timeout.
  trip.outcome = kBadHandle;
  if (trip.handle > 0) {
    trip.outcome = lib().Transmit(trip.handle, trip.id.c_str(), trip.message.c_str(), trip.buffer.data(),
                                  static_cast<uint32_t>(trip.timeout_ms));
    // The answer is examined only after the library reports success, so a library or socket code
    // is never replaced by an answer code.
    if (trip.outcome == 0) trip.outcome = check_answer(trip.buffer, trip.no_response);
  }
  trip.seconds = seconds_since(start);
}

std::string rs485::arrive(Trip& trip) {
  const double machine = trip.machine;
  const long outcome = trip.outcome;
  const int unit = convmachine(machine);
  Last_Error = last_error_return = outcome;
  Last_Response_Time = trip.seconds;

  // The answer ends at its first NUL. Without one, `find` returns npos and the whole buffer goes
  // into the log row.
  const std::string answer = trip.buffer.substr(0, trip.buffer.find('\0'));
  close_row(trip.logged, {{}, answer, get_error_text(last_error_return), Last_Error, Last_Response_Time, trip.handle});

  const int row = getportnumber(machine);
  if (outcome != 0) {
    if (outcome == EXTimeOut || outcome == CL_NO_PORT || outcome == kBadHandle) {
      if (TimeOut_Error_Proc_Var) TimeOut_Error_Proc_Var(unit);
      // Zeroing the handle makes the next `getporthandle` open the port again.
      if (row > 0 && outcome == CL_NO_PORT) port(row).handle = port(row).alloff = 0;
      else if (row > 0) port(row).alloff = chkothermachs(unit);
    } else {
      if (row > 0 && connection_closed(outcome)) {
        close_port(row, "rs485 transmit");
        Last_Error = last_error_return = outcome;  // the callback sees this exchange's outcome
      } else if (row > 0) {
        port(row).alloff = chkothermachs(unit);
      }
      if (Bad_Xmit_Proc_Var) Bad_Xmit_Proc_Var(unit);
    }
  } else if (!trip.no_response && Good_Xmit_Proc_Var) {
    Good_Xmit_Proc_Var(unit);
  }
  // A callback may have made exchanges of its own.
  Last_Error = last_error_return = outcome;
  // Counts by `Last_Error`, hence only after the line above has put this exchange's outcome back.
  count_exchange(machine);
  Last_Received_Var = outcome == 0 ? answer : get_error_text(last_error_return);
  return outcome == 0 ? answer : std::string();
}

void rs485::count_exchange(double machine) {
  if (!ErrStatEn) return;
  const int unit = convmachine(machine);
  if (unit < 1 || unit > 90) return;
  // Counter 0 holds good exchanges, 1 timeouts, 2 every other failure.
  const size_t counter = Last_Error == 0 ? 0 : Last_Error == EXTimeOut ? 1 : 2;
  aErrStat[static_cast<size_t>(unit)][counter] += 1;
}

// Two hex digits of the byte sum, or of its complement to 256 for a polarity other than "+". "AB"
// sums to 131: "83" with "+", otherwise 256 - 131 = 125, "7D". A sum divisible by 256 gives "00"
// either way, thanks to the last modulo.
std::string rs485::checksum(const std::string& text) const {
  if (checksum_polarity.empty()) return {};
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  if (checksum_polarity != "+") sum = 256 - (sum % 256);
  char buf[4];
  std::snprintf(buf, sizeof buf, "%02X", sum % 256);
  return buf;
}

std::string rs485::get_error_text(long code) {
  static const std::map<long, std::string> own = {
      {kNoPingResponse, "No ping response "}, {kPingFailed, "Ping not successful "},
      {kAddressNotFound, "Address not found "}, {kSkipped, "Transmit skipped "},
      {kNoPortId, "No port ID returned "},      {kBadHandle, "Bad port handle"},
  };
  static const std::map<long, std::string> answer_prefix = {
      {kNoResponse, "No response value "},
      {kNoNul, "Bad response no CHR(0) "},
      {kManyNul, "Bad response multiple CHR(0)s "},
      {kStxFound, "Bad response CHR(2) found "},
  };
  std::string text;
  if (const auto it = own.find(code); it != own.end()) {
    text = it->second;
  } else if (const auto p = answer_prefix.find(code); p != answer_prefix.end()) {
    text = p->second + constant_text(ETTransmit);
  } else if (code == 10048) {
    text = constant_text(EOPortInUse);
  } else if (connection_closed(code)) {
    text = "Connection closed " + constant_text(ETTransmit);
  } else {
    // Drops the ten-thousands, so 20123 looks up text 123. The socket results with texts of their
    // own must be tested before this, or 10054 would look up 54.
    const long base = code >= 10000 && code <= 39999 ? code - code / 10000 * 10000 : code;
    text = constant_text(base);
  }
  // The number shown is `last_error_return`, not `code`, so a caller has to set it first, as
  // `arrive` does.
  return frame::translatecaption(text) + "  " + std::to_string(last_error_return);
}

}  // namespace vy::link
