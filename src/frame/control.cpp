#include "frame/control.h"

#include <array>
#include <chrono>

#include "frame/markers.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "platform/localservice/localservice.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

using std::chrono::milliseconds;

constexpr std::array<const char*, 24> kDdeErrors = {
    "Service busy", "Topic busy", "Channel busy", "No such service", "No such topic", "Bad channel",
    "Insufficient memory", "Acknowledge timeout", "Request timeout", "No conversation established",
    "Client attempted server transaction", "Execute timeout", "Bad parameter", "Low memory", "Memory error",
    "Connect failure", "Request failure", "Poke timeout", "Could not display message",
    "Multiple synchronous transactions", "Server died", "Internal DDE error", "Advise timeout",
    "Invalid transaction identifier"};

std::string field_text(table::WorkArea& a, const char* name) { return text::trim(a.field(name).asText()); }

bool is_free(table::WorkArea& a, const std::string& group) {
  const std::string g = field_text(a, "commgroup");
  return field_text(a, "processed") == "N" && (g.empty() || g == group);
}

// The row read again from the file, never from what this session saw before.
void reread(table::WorkArea& a, uint32_t row) {
  a.go(row);
  a.refresh();
}

// Takes a free row of the group under its lock, or appends one; its record number.
uint32_t claim_row(table::WorkArea& a, const std::vector<std::pair<std::string, Value>>& values,
                   const std::string& group) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    uint32_t free = 0;
    for (a.goTop(); !a.eof() && !free; a.skip())
      if (is_free(a, group)) free = a.recno();
    if (!free) break;
    if (!a.lockRecord(free)) continue;
    reread(a, free);
    const bool still_free = is_free(a, group);
    if (still_free) a.replace(values);
    a.unlock();
    if (still_free) return free;
  }
  a.append(values);
  return a.recno();
}

// The row still holds this client's command: it was not freed and taken by another.
bool holds(table::WorkArea& a, const std::string& command, const std::string& group) {
  const std::string state = field_text(a, "processed");
  return text::trim(a.field("command").asText()) == text::trim(command) && field_text(a, "commgroup") == group &&
         (state == "C" || state == "R");
}

}  // namespace

std::string DDELEText(int number) {
  if (number < 1 || number > static_cast<int>(kDdeErrors.size())) return "Unknown Error";
  return kDdeErrors[static_cast<size_t>(number - 1)];
}

std::string dde_comm(Program& program, const std::string& command, bool check_running, int timeout_ms) {
  if (check_running && !VyComm_IsRunning(program.datadir, "0")) return "T";
  int error = 0;
  auto conv = localservice::Conversation::open(kServiceName, kServiceTopic, "0", timeout_ms > 0 ? timeout_ms : 1000,
                                               error);
  if (!conv && error == localservice::kNoSuchService) {
    ask_message(701, {}, "stop", {"Ok"});
    return "F";
  }
  std::string result = "UNABLE TO COMMUNICATE WITH CORVANE-COMM!";
  if (conv) {
    error = conv->execute(command);
    if (error == localservice::kOk) {
      if (auto answer = conv->request("Return_Str", error)) result = *answer;
      else result = "ERROR: " + DDELEText(error);
    } else {
      result = "ERROR: " + DDELEText(error);
    }
  }
  return result.empty() ? "CORVANE-COMM DID NOT RESPOND!" : result;
}

void initiate_control(Program& program, const std::string& group) {
  const std::string g = group.empty() ? "0" : group;
  if (!VyComm_IsRunning(program.datadir, g)) return;
  int error = 0;
  if (auto conv = localservice::Conversation::open(kServiceName, kServiceTopic, g, 1000, error))
    conv->execute("vyComm.Force_Status_Timer");
}

std::string VyComm_Control(Program& program, Settings& settings, table::Session& session, const ControlRequest& request) {
  const std::string g = request.group.empty() ? "0" : request.group;
  const std::vector<std::string> suffix = {" #" + g};
  const bool running = VyComm_IsRunning(program.datadir, g);
  const bool deferred = request.defer_if_not_running && !running;
  if (!running && !deferred) {
    ask_message(705, suffix, "stop", {"Ok"});
    return "F";
  }
  TableUse ctl(program, session, "controll");
  if (!ctl.ok()) return "F";
  const std::vector<std::pair<std::string, Value>> values = {
      {"command", Value::memo(request.command)},     {"processed", Value::text(deferred ? "D" : "C")},
      {"response", Value::memo("")},                 {"commgroup", Value::text(g)},
      {"noticed", Value::dateTime(DateTime{})},      {"finished", Value::dateTime(DateTime{})}};
  const uint32_t row = claim_row(ctl.area(), values, g);
  if (deferred) return "T";
  if (request.force && VyComm_pc(settings, program.identity, g)) initiate_control(program, g);

  Clock& clock = *program.clock;
  auto seconds_from_now = [&clock](int s) {
    DateTime t = clock.now();
    const int64_t ms = t.ms + static_cast<int64_t>(s) * 1000;
    t.jd += static_cast<int32_t>(ms / DateTime::kMsPerDay);
    t.ms = static_cast<int32_t>(ms % DateTime::kMsPerDay);
    return t;
  };
  DateTime deadline = seconds_from_now(request.timeout_s);
  DateTime next_check = seconds_from_now(1);
  for (;;) {
    clock.sleep(milliseconds(100));
    reread(ctl.area(), row);
    if (!text::trim(ctl->field("response").asText()).empty()) break;
    if (clock.now() >= next_check) {
      next_check = seconds_from_now(1);
      if (!VyComm_IsRunning(program.datadir, g)) {
        ask_message(702, suffix, "stop", {"Ok"}, "CORVANE Error");
        break;
      }
    }
    if (clock.now() >= deadline) {
      if (ask_message(704, suffix, "question", {"Yes", "No"}) != 1) break;
      deadline = seconds_from_now(20);
    }
  }
  reread(ctl.area(), row);
  const std::string state = field_text(ctl.area(), "processed");
  std::string result = ctl->field("response").asText();
  if (state == "R" && text::trim(result).empty()) result = translatemessage(716, suffix);
  else if (state != "R") result = translatemessage(717, suffix);
  // Free the row only while it still holds this command.
  if (ctl->lockRecord(row)) {
    reread(ctl.area(), row);
    if (holds(ctl.area(), request.command, g)) ctl->replace("processed", Value::text("N"));
    ctl->unlock();
  }
  return result;
}

}  // namespace vy::frame
