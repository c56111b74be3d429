// Operator messages: the message list, the controller's screen and the two log rings.
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "frame/links.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "link/messagelist.h"
#include "link/rs485.h"
#include "link/vycomm.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::link {

namespace {

// Only the year is wanted, but toYmd fills three variables, so the month and the day are dropped.
int year_of(DateTime t) {
  int y, mo, d;
  Date{t.jd}.toYmd(y, mo, d);
  return y;
}

// Case does not matter for the three known kinds. Other text comes back unchanged and goes into
// the command as it is: "warning" gives "W", "x" stays "x".
std::string kind_letter(const std::string& kind) {
  const std::string k = text::upper(kind);
  if (k == "ERROR") return "E";
  if (k == "MESSAGE") return "M";
  if (k == "WARNING") return "W";
  return kind;
}

// A second cursor on `poll`, so that the callers' position stays as it is.
struct PollPeek {
  // The caller's area is noted before `use` opens the new one, because the destructor has to go
  // back to it. When `poll` can't be opened the exception ends here and `found` stays false, which
  // reads the same as a machine without a row.
  PollPeek(vycomm& e, double machine) : session(e.session), caller(e.session.current()) {
    try {
      table::WorkArea& a = session.use(e.program.datadir + "poll", {.alias = "POLLPEEK", .again = true});
      a.setOrder("machine");
      if (a.seek(Value::number(machine))) {
        found = true;
        desc = text::trim(a.field("machdesc").asText());
        level = a.field("uart_ver").asNumber();
      }
    } catch (const std::exception&) {
    }
  }
  // Runs after a failed open too, hence the test before the close.
  ~PollPeek() {
    if (session.isUsed("POLLPEEK")) session.close("POLLPEEK");
    if (caller) session.select(caller->number());
  }
  table::Session& session;
  table::WorkArea* caller;
  bool found = false;
  std::string desc;
  double level = 0;
};

}  // namespace

// An rs485 port holds the size in use. With another kind of port, or none, the cast gives null and
// the ini is read, with 7000 when the key is absent. The callers take a share of it: a tenth for
// `mesglog`, a third for `proclog`.
double vycomm::log_size() const {
  if (const auto* port = dynamic_cast<const rs485*>(Rs485.get())) return port->Log_File_Num;
  return IniReader(settings).number("Vy_Comm", "Log Size", "7000");
}

// Keeps a log table as a ring: ring_step chooses between a new row, an old row written over, and
// no row. The result is false when the log is not open or the row was skipped, and updateproclog
// moves its key on only after a true. The caller's work area is selected again before the return.
bool vycomm::write_log_row(const std::string& alias, double limit, double& count, const std::string& message,
                           const LogKey& key) {
  table::WorkArea* log = session.find(alias);
  if (!log) return false;
  table::WorkArea* caller = session.current();
  // Zero or less means "not counted yet", so the rows are counted here by walking the table.
  // Setting a count to 0, as RunControl::pack does, asks for a fresh count.
  if (count <= 0) {
    count = 0;
    for (log->goTop(); !log->eof(); log->skip()) ++count;
  }
  const RingStep step = ring_step(limit, count);
  if (step != RingStep::Skip) {
    log->setOrder("datetime");
    if (step == RingStep::Append) {
      log->appendBlank();
    } else {
      log->goTop();
      // Above the limit the first row is deleted and the next one written over, so two old rows
      // make way for one new one.
      if (step == RingStep::DropAndOverwrite) {
        log->deleteRecord();
        log->goTop();
      }
    }
    log->replace({{"dtime", Value::number(key.dtime)},
                  {"dyear", Value::number(key.dyear)},
                  {"message", Value::text(message)},
                  {"commgroup", Value::text(commgroup)}});
  }
  if (caller) session.select(caller->number());
  return step != RingStep::Skip;
}

void vycomm::error_row(const ErrorRow& row) {
  frame::TableUse table(program, session, "error");
  if (!table.ok()) return;
  const DateTime now = program.clock->now();
  char id[16];
  // Right-aligned in three places: machine 7 is stored as "  7" and 12 as " 12".
  std::snprintf(id, sizeof id, "%3ld", static_cast<long>(row.machine));
  table->append({{"date", Value::date(Date{now.jd})},
                 {"time", Value::text(DT2CT(now))},
                 {"error", Value::text(row.error)},
                 {"desc", Value::text(row.desc)},
                 {"order", Value::text(row.order)},
                 {"material", Value::text(row.material)},
                 {"pcode", Value::text(row.pcode)},
                 {"machine", Value::text(id)}});
}

// Works through the message list, the controller's screen and `mesglog` in one pass. The result
// tells whether the controller accepted the closing command, so a message for the PC alone gives
// false even though it was listed.
bool vycomm::display_message(const std::string& kind, bool on_controller, bool on_pc, double machine,
                             const frame::Message& message, const std::vector<std::string>& params, bool show) {
  const std::string text = frame::translatemessage(message, params);
  const bool listed = on_pc || (on_controller && DisplayMessages);
  const DateTime now = program.clock->now();
  if (listed) {
    trim_message_list(messages_);
    messages_.push_back(dateText(Date{now.jd}) + ", " + DT2CT(now));
  }
  std::optional<PollPeek> row;
  if (machine >= 1) row.emplace(*this, machine);
  const bool named = row && row->found;
  bool accepted = false;
  // A machine number of 1 or more without a `poll` row gets no text lines, neither listed nor
  // sent; the log below still takes the text.
  if (!row || named) {
    bool screen = on_controller && named;
    // A port error or a refused reply clears `screen`. The lines after it are then no longer sent
    // and the closing command is left out, while the list goes on to receive the whole text.
    auto send = [&](const std::string& command, int timeout) {
      const std::string reply = Rs485->transmit(machine, command, timeout);
      if (Rs485->Last_Error != 0) return screen = false;
      return screen = screen_reply_accepted(reply);
    };
    if (screen) send("8C", static_cast<int>(Std_Timeout));
    if (listed && named) messages_.push_back(row->desc + "[" + std::to_string(static_cast<long>(machine)) + "]");
    // The wrap width depends on the controller's level when there is one, so the list shows the
    // same line breaks as the screen.
    const size_t width = message_width(on_controller, named ? std::optional<double>(row->level) : std::nullopt);
    const std::vector<std::string> lines = message_lines(text, width);
    for (size_t n = 1; n <= lines.size(); ++n) {
      const std::string& line = lines[n - 1];
      if (listed) messages_.push_back("     " + line);
      if (!screen) continue;
      const bool kelm = std::fabs(row->level - 1.11) < 1e-9;
      send(kelm ? "8A " + std::to_string(n) + line + "$" : "8" + std::to_string(n) + line,
           static_cast<int>(Std_Timeout));
    }
    // The kind's letter closes the text, "8E" for an error, and gets three times the usual
    // timeout.
    if (screen) accepted = send("8" + kind_letter(kind), static_cast<int>(3 * Std_Timeout));
    if (listed && view_) view_->alert();
  }
  if (listed) {
    messages_.push_back(kMessageSeparator);
    window.view = View::Errors;
    window.cmdportstatus_enabled = true;
  }
  if (!text.empty() && session.isUsed("mesglog")) {
    std::string logged = text;
    // The machine is put in front unless the text names it already: machine 12 called Folder gives
    // "Folder[12] " and the text, with carriage returns turned into blanks.
    if (named && (row->desc.empty() || text.find(row->desc) == std::string::npos)) {
      for (char& c : logged)
        if (c == '\r') c = ' ';
      logged = row->desc + "[" + std::to_string(static_cast<long>(machine)) + "] " + logged;
    }
    if (!mesglogcount) mesglogcount = 0;
    // A log size of 7000 allows 700 rows here. No earlier key is passed, so this log stays outside
    // the sequence that updateproclog keeps.
    write_log_row("mesglog", std::floor(log_size() / 10), *mesglogcount, logged, next_log_key(std::nullopt, now));
  }
  // Closes the second cursor and selects the caller's area again before the view is shown and
  // `changed` runs.
  row.reset();
  if (show && view_) view_->show_normal();
  changed();
  return accepted;
}

// Machine 0 skips the `poll` look-up, so nothing is sent: the text is listed on the PC and logged.
void vycomm::display_message(const std::string& kind, const std::string& text) {
  display_message(kind, false, true, 0, text);
}

void vycomm::show_link_notes() {
  for (const std::string& text : frame::take_link_notes(program)) display_message("Warning", text);
}

// The screen gets the translated caption, the log the text as passed in.
void vycomm::updatevalue(const std::string& text, const std::string& suffix) {
  activity_ = frame::translatecaption(text) + suffix;
  if (view_) view_->updatevalue(activity_);
  updateproclog(text + suffix);
}

// Takes text that was on the activity line before, so unlike updatevalue it neither translates nor
// logs it.
void vycomm::restorevalue(const std::string& text) {
  activity_ = text;
  if (view_) view_->updatevalue(activity_);
}

void vycomm::updateproclog(const std::string& text) {
  static const std::string kHold = "user has Temporary Control";
  // Progress texts such as "Reading 40%" stay out of the log and leave `lastprogmsg` as it was.
  if (text.empty() || text.back() == '%') return;
  // A repeated hold notice is dropped until some other text has been taken in between.
  if (text.find(kHold) != std::string::npos && lastprogmsg.find(kHold) != std::string::npos) return;
  if (std::filesystem::exists(program.progdir + "COMSLEEP.RUN") || !session.isUsed("proclog")) return;
  // The activity log and the communication log share one rising sequence of keys.
  auto* port = dynamic_cast<rs485*>(Rs485.get());
  // This must be a reference: the assignment below then moves the key held by the port, or
  // `proclogtime_` when there is no such port.
  std::optional<LogKey>& last = port ? port->lastlogtime : proclogtime_;
  const LogKey key = next_log_key(last, program.clock->now());
  // The key moves on only when a row was written. A log size of 7000 gives a limit of 2333 rows.
  if (write_log_row("proclog", std::floor(log_size() / 3), ProclogCount, text, key)) last = key;
  lastprogmsg = text;
}

// Sends one command and repeats it after port errors. A machine above 0 is looked up in `poll`; 0
// or less stands for the row `poll` is on. True needs a reply whose third character is 'T'.
bool vycomm::message_buffer_command(double machine, const std::string& command) {
  table::WorkArea* caller = session.current();
  table::WorkArea* poll = session.find("poll");
  const bool opened = !poll;
  bool answered = false;
  try {
    if (opened) poll = &session.use(program.datadir + "poll");
    const uint32_t back = poll->recno();
    if (machine > 0) {
      poll->setOrder("machine");
      if (!poll->seek(Value::number(machine))) machine = -1;
    } else {
      machine = poll->eof() ? -1 : poll->field("machine").asNumber();
    }
    for (const PollRow* row = machine > 0 ? poll_row(machine) : nullptr; row;) {
      const std::string reply = Rs485->transmit(machine, command, static_cast<int>(Std_Timeout));
      if (Rs485->Last_Error == 0) {
        answered = reply.size() >= 3 && reply[2] == 'T';
        break;
      }
      if (Rs485->Last_Error == PortObject::kNoHandle || Rs485->Last_Error == kSkipped) break;
      // Looked up afresh after each failed try, since poll_row points into `aPoll` and a refill
      // would leave the old pointer dangling. The row's error count is what ends the retries.
      row = poll_row(machine);
      if (!row || row->Err_Count >= Max_Err_Count) break;
    }
    if (opened) {
      session.close(poll->alias());
    } else if (back >= 1) {
      poll->go(std::min(back, poll->recordCount()));
    }
  } catch (const std::exception&) {
  }
  if (caller && session.find(caller->number())) session.select(caller->number());
  return answered;
}

bool vycomm::clear_message_buffer(double machine) { return message_buffer_command(machine, "8C"); }

// Trailing blanks are not sent: row "2" with "STOP  " becomes "82STOP".
bool vycomm::add_msg_line(const std::string& row, const std::string& line, double machine) {
  return message_buffer_command(machine, "8" + row + text::rtrim(line));
}

// Rows dated in a later year are reported, not deleted: a clock set back would otherwise
// cost the logs.
void vycomm::open_logs() {
  const int year = year_of(program.clock->now());
  for (const char* name : {"commlog", "proclog", "mesglog"}) {
    if (session.isUsed(name)) continue;
    table::WorkArea* caller = session.current();
    long later = 0;
    try {
      table::WorkArea& log = session.use(program.datadir + name);
      // The comparison adds 1 for a row of a later year and 0 otherwise.
      for (log.goTop(); !log.eof(); log.skip()) later += log.field("dyear").asNumber() > year;
    } catch (const std::exception&) {
      // No log table: messages are listed but not logged.
    }
    if (caller) session.select(caller->number());
    if (later > 0)
      display_message("Warning", std::string(name) + " holds " + std::to_string(later) + " rows dated after " +
                                     std::to_string(year) + "; the computer's clock may be wrong. They are kept.");
  }
}

// Numbers outside 1 to 90 are refused before the table is opened; the others need an active row in
// `poll`.
bool vycomm::validmachine(double machine) {
  if (machine < 1 || machine > 90) return false;
  frame::TableUse poll(program, session, "poll", std::string("machine"));
  return poll.ok() && poll->seek(Value::number(machine)) && poll->field("active").asLogical();
}

// Only raises the request flag. The activity text shows briefly and the old one comes back without
// a second log row.
bool vycomm::initiate_return_to_process() {
  const std::string saved = activity_;
  updatevalue("Initiating Return to Process");
  pending.Returns_To_Process = true;
  restorevalue(saved);
  return true;
}

}  // namespace vy::link
