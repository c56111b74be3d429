// The setup upload, its storing as an instance, and the setup download.
#include "machinedata/setups.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "frame/tables.h"
#include "frame/texts.h"
#include "frame/timeutil.h"
#include "link/vycomm.h"
#include "machinedata/machinelink.h"
#include "orders/exchange.h"
#include "platform/expr/format.h"
#include "platform/text/text.h"

namespace vy::machinedata {

namespace {

constexpr int kIncomplete = 10176, kNotServed = 10177, kHeld = 10178, kDownloadNotServed = 10182,
              kSendError = 10184, kDriveEnabled = 10208, kRunMode = 10209, kUnknownNames = 10210,
              kMismatch = 10231, kNotInList = 10281, kLimits = 10390, kNothingToRestore = 10391;
// Names and values are cut to this before they are stored or compared, so a long value read again
// still matches its stored row in the `old` test.
constexpr size_t kWidth = 32;

// Lookup form of a setup name: case and trailing blanks do not count, leading blanks do.
std::string key(std::string_view name) { return text::upper(text::rtrim(name)); }

// The read-only names and the `poll` field each one sets (empty: none).
struct ReadOnly {
  const char* name;
  const char* field;
  bool numeric, identity;  // identity: only for an upload
};
constexpr ReadOnly kReadOnly[] = {
    {"MODEL", "model", false, true},    {"VERSION", "version", false, true}, {"SWITCH", "switch", true, false},
    {"PRESSES", "presses", true, false}, {"GAGS", "gags", true, false},        {"EPROM 1", "", false, false},
    {"EPROM 2", "", false, false},       {"BOOT CODE", "", false, false},     {"CONTROLLER CODE", "", false, false},
};

// Null means an ordinary setup. process_tempsetup uses the answer twice: to update `poll`, and to
// set the row's `readonly` mark, which keeps the row out of later downloads.
const ReadOnly* read_only(std::string_view name) {
  const std::string k = key(name);
  for (const ReadOnly& r : kReadOnly)
    if (k == r.name) return &r;
  return nullptr;
}

// A stored row of the machine, as the instance work reads it.
struct Stored {
  uint32_t recno = 0;
  int instance = 0;
  bool library = false;
};

// Collects record numbers first and leaves the table at its end. Callers go back to a row with
// go(recno) before reading or changing it, so deleting and renumbering do not disturb the walk.
std::vector<Stored> machine_rows(table::WorkArea& setup, double machine) {
  std::vector<Stored> rows;
  for (setup.goTop(); !setup.eof(); setup.skip())
    if (!setup.isDeleted() && setup.field("machine").asNumber() == machine)
      rows.push_back({setup.recno(), static_cast<int>(setup.field("instance").asNumber()),
                      !text::trim(setup.field("library").asText()).empty()});
  return rows;
}

// Keeps InstRange - 1 uploaded instances numbered from 1 and gives the newest of them (0: none).
int make_room(table::WorkArea& setup, std::vector<Stored>& rows, double range) {
  // With InstRange 3 and instances 1, 2 and 3, newest is 3 and cut is 3 + 1 - 3 = 1: instance 1
  // goes, 2 and 3 are renumbered 1 and 2, and the result is 2. The caller then stores its list as
  // instance 3. With no rows the result is 0 and the first list becomes instance 1.
  int newest = 0;
  for (const Stored& r : rows) newest = std::max(newest, r.instance);
  const double cut = newest + 1 - range;
  std::vector<Stored> kept;
  for (Stored& r : rows) {
    if (r.instance > cut) {
      kept.push_back(r);
      continue;
    }
    setup.go(r.recno);
    // Only uploaded rows are deleted. A library row outlives its instance: its number becomes 0
    // and it stays, and choose() still finds it by its library name.
    if (!r.library) {
      setup.deleteRecord();
      continue;
    }
    if (r.instance > 0) setup.replace("instance", Value::number(0)), r.instance = 0;
    kept.push_back(r);
  }
  rows = std::move(kept);
  // `first` is the lowest number still in use, 0 while none is found; rows numbered 0 take no
  // part. Each numbered row moves down by first - 1, which closes the gap at the bottom and keeps
  // the order.
  int first = 0, last = 0;
  for (const Stored& r : rows)
    if (r.instance > 0) first = first ? std::min(first, r.instance) : r.instance;
  for (Stored& r : rows) {
    if (r.instance <= 0) continue;
    if (first > 1) {
      r.instance -= first - 1;
      setup.go(r.recno);
      setup.replace("instance", Value::number(r.instance));
    }
    last = std::max(last, r.instance);
  }
  return last;
}

// Writes the value to the `poll` table and to the engine's own PollRow, so that both agree; `poll`
// must already be on the machine's row. Without a PollRow only the table changes. Names with an
// empty field change nothing here.
void apply_read_only(link::vycomm& e, table::WorkArea& poll, double machine, const ReadOnly& r,
                     const std::string& value, bool update_identity) {
  if (!*r.field || (r.identity && !update_identity)) return;
  const std::string v = text::trim(value);
  poll.replace(r.field, r.numeric ? Value::number(expr::valText(v)) : Value::text(v));
  link::PollRow* row = e.poll_row(machine);
  if (!row) return;
  const std::string f = r.field;
  if (f == "model") row->Model = v;
  if (f == "version") row->Version = v;
  if (f == "switch") row->Switch = expr::valText(v);
  if (f == "presses") row->Presses = expr::valText(v);
  if (f == "gags") row->Gags = expr::valText(v);
}

}  // namespace

std::string major_version(const std::string& version) {
  const size_t dot = version.find('.');
  return dot == std::string::npos ? "" : text::trim(version.substr(0, dot));
}

// Two versions without a "." both give an empty major version and so count as equal. The exemption
// looks only at the stored row's model, which is enough because the first five characters already
// agreed. For "Vy270", 4.1 matches 4.7 but not 5.0.
bool setups_compatible(const std::string& row_model, const std::string& row_version, const std::string& model,
                       const std::string& version) {
  if (text::upper(row_model.substr(0, 5)) != text::upper(model.substr(0, 5))) return false;
  return major_version(row_version) == major_version(version) || text::upper(row_model).starts_with("VY1");
}

// Makes room, remembers the last kept instance for comparison, applies the read-only values to
// `poll`, then appends the list as instance last + 1. The order matters: the stamp is read from
// `poll` after the read-only values went in, so the new rows carry the model and version uploaded
// with them.
std::string process_tempsetup(link::vycomm& e, table::WorkArea& setup, table::WorkArea& poll, double machine,
                              const std::vector<SetupEntry>& list, bool update_identity) {
  const std::string m = machine_text(machine);
  e.updatevalue("Begin Processing Setups for Machine ", m);
  // Returns before make_room, so an empty list pushes no old instance out and leaves both tables
  // as they are.
  if (list.empty()) return "T1";
  e.updatevalue("Processing Setups for Machine ", m);
  std::vector<Stored> rows = machine_rows(setup, machine);
  const int last = make_room(setup, rows, e.track.InstRange);
  // Name and value pairs of the last kept instance. A new row is `old` only when both agree
  // exactly: after "A" = "5", another "A" = "5" is old and "A" = "6" is not.
  std::set<std::pair<std::string, std::string>> previous;
  for (const Stored& r : rows)
    if (last > 0 && r.instance == last) {
      setup.go(r.recno);
      previous.emplace(text::rtrim(setup.field("setname").asText()), text::rtrim(setup.field("value").asText()));
    }
  for (const SetupEntry& s : list)
    if (const ReadOnly* r = read_only(s.name)) apply_read_only(e, poll, machine, *r, s.value, update_identity);
  const DateTime now = e.program.clock->now();
  const std::vector<std::pair<std::string, Value>> stamp = {
      {"model", poll.field("model")},      {"version", poll.field("version")}, {"uart_ver", poll.field("uart_ver")},
      {"switch", poll.field("switch")},    {"date", Value::date(Date{now.jd})}, {"time", Value::text(DT2CT(now))},
      {"machine", Value::number(machine)}, {"instance", Value::number(last + 1)}, {"library", Value::text("")}};
  for (const SetupEntry& s : list) {
    const std::string name = text::rtrim(s.name.substr(0, kWidth)), value = text::rtrim(s.value.substr(0, kWidth));
    auto values = stamp;
    values.insert(values.end(), {{"setname", Value::text(name)},
                                 {"value", Value::text(value)},
                                 {"sequence", Value::number(s.sequence)},
                                 {"readonly", Value::logical(read_only(name) != nullptr)},
                                 {"old", Value::logical(previous.count({name, value}) != 0)}});
    setup.append(values);
  }
  return "T" + std::to_string(last + 1);
}

std::string get_setups(link::vycomm& e, double machine) {
  const std::string saved = e.activity();
  std::string result;
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse setup(e.program, e.session, "setup", std::string(""));
    if (!poll.ok() || !setup.ok() || !served(e, poll.area(), machine)) return frame::translatemessage(kNotServed);
    const double level = poll->field("uart_ver").asNumber();
    orders::Controller c(e, machine, level);
    const orders::LockReply lock = c.lock_controller("Lock", "Setups");
    if (!granted(lock)) return frame::translatemessage(kHeld);
    e.updatevalue("Getting Controller Setups for Machine ", machine_text(machine));
    MachineLink link(e, machine);
    std::vector<SetupEntry> list;
    bool locked = true;
    int current = 1;
    // Each position takes an index order and then a read. A reply other than "0", or a position in
    // `current` other than i, ends the loop with a short list, which the count test below turns
    // into kIncomplete; "1" also means that the lock is gone.
    for (int i = 1; i <= lock.count && locked && !link.offline(); ++i) {
      const IndexReply at = link.index_setups(i, current);
      if (at.result == "1") locked = false;
      if (at.result != "0" || current != i) break;
      const SetupRead r = link.ml_command();
      if (r.result == "1") locked = false;
      if (r.result != "0") break;
      list.push_back({r.name.substr(0, kWidth), r.value.substr(0, kWidth), current});
    }
    if (locked) c.lock_controller("UnLock", "Setups");
    // A partial list is never stored: a restore sends the newest complete instance.
    const bool complete = static_cast<int>(list.size()) == lock.count && locked && !link.offline();
    // process_tempsetup reads and writes the current `poll` row, so it is put on this machine
    // first.
    poll->seek(Value::number(machine));
    result = complete ? process_tempsetup(e, setup.area(), poll.area(), machine, list, true)
                      : frame::translatemessage(kIncomplete);
  }
  e.restorevalue(saved);
  return result;
}

namespace {

// One download: the rows chosen, the values sent, what the controller said.
class SetupDownload {
 public:
  SetupDownload(link::vycomm& e, table::WorkArea& setup, table::WorkArea& poll, double machine)
      : setup_(setup), poll_(poll), machine_(machine), link_(e, machine) {}

  // The rows of the newest uploaded instance (library rows never count), or of the library.
  void choose(const std::string& library, bool all) {
    // Take ten matching rows, two of them read-only and three others marked `inclwdwnld`: members_
    // holds 10; a library sends the 3 marked ones, or 8 with `all`; the newest instance sends 8 in
    // either case. A library without marks also sends its 8.
    const bool newest = library == kNewestInstance;
    const std::string wanted = text::trim(library);
    const std::vector<Stored> rows = machine_rows(setup_, machine_);
    int instance = 0;
    for (const Stored& r : rows)
      if (!r.library) instance = std::max(instance, r.instance);
    std::vector<uint32_t> chosen, flagged;
    for (const Stored& r : rows) {
      setup_.go(r.recno);
      const bool in = newest ? !r.library && r.instance == instance && instance > 0
                             : r.library && text::trim(setup_.field("library").asText()) == wanted;
      if (!in) continue;
      // Counted before the read-only test, since update_setups compares the whole set with the
      // controller's own count.
      members_.push_back(r.recno);
      if (setup_.field("readonly").asLogical()) continue;
      chosen.push_back(r.recno);
      if (setup_.field("inclwdwnld").asLogical()) flagged.push_back(r.recno);
    }
    send_ = newest || all || flagged.empty() ? chosen : flagged;
    newest_ = instance;
  }

  // Only the first row is tested, as process_tempsetup stamps the rows of an instance with one
  // model and version. An empty set passes, so the download ends in the ordinary way and its
  // pending mark is cleared.
  bool compatible() {
    if (send_.empty()) return true;
    setup_.go(send_.front());
    return setups_compatible(setup_.field("model").asText(), setup_.field("version").asText(),
                             poll_.field("model").asText(), poll_.field("version").asText());
  }

  // Sends the rows; 0 when nothing stopped the download, else the message of the stop.
  int send(bool& locked) {
    // Replies "2", "3" and "4" concern one setup, so the rest are still sent and the caller
    // reports them afterwards. Any other reply but "0" ends the loop, and rows sent before it are
    // not taken back. For "1" `locked` is cleared so that the caller sends no unlock.
    for (uint32_t recno : send_) {
      setup_.go(recno);
      const std::string name = text::rtrim(setup_.field("setname").asText());
      const std::string value = text::rtrim(setup_.field("value").asText());
      const std::string r = link_.mc_command(name, value);
      stopped_name_ = text::trim(name);
      if (r == "0") {
        taken_.emplace_back(name, value);
      } else if (r == "2" || r == "3") {
        ++limits_;
      } else if (r == "4") {
        unknown_ = true;
      } else if (r == "1") {
        locked = false;
        return kHeld;
      } else {
        return r == "5" ? kDriveEnabled : r == "6" ? kRunMode : kSendError;
      }
    }
    return 0;
  }

  // The list of what the controller now holds: the newest uploaded instance with the values
  // it took, so the mirror never claims a value the controller did not receive.
  std::vector<SetupEntry> held() {
    // With "A" = 1 and "B" = 2 at sequences 1 and 2, and "B" = 5 and "C" = 7 taken, the list is
    // "A" 1, "B" 5 and "C" 7, the last at sequence 3. A refused value leaves the old one in place.
    // With no uploaded instance the list holds just the taken values.
    std::vector<SetupEntry> list;
    std::map<std::string, size_t> at;
    for (const Stored& r : machine_rows(setup_, machine_)) {
      if (r.library || r.instance != newest_ || newest_ == 0) continue;
      setup_.go(r.recno);
      at[key(setup_.field("setname").asText())] = list.size();
      list.push_back({text::rtrim(setup_.field("setname").asText()), text::rtrim(setup_.field("value").asText()),
                      static_cast<int>(setup_.field("sequence").asNumber())});
    }
    int sequence = 0;
    for (const SetupEntry& s : list) sequence = std::max(sequence, s.sequence);
    for (const auto& [name, value] : taken_) {
      const auto it = at.find(key(name));
      if (it != at.end()) list[it->second].value = value;
      else at[key(name)] = list.size(), list.push_back({name, value, ++sequence});
    }
    return list;
  }

  size_t members() const { return members_.size(); }
  bool nothing_to_send() const { return send_.empty(); }
  bool empty() const { return members_.empty(); }
  int limits() const { return limits_; }
  bool unknown() const { return unknown_; }
  const std::string& stopped_name() const { return stopped_name_; }

 private:
  table::WorkArea &setup_, &poll_;
  double machine_;
  MachineLink link_;
  std::vector<uint32_t> members_, send_;
  std::vector<std::pair<std::string, std::string>> taken_;
  int newest_ = 0, limits_ = 0;
  bool unknown_ = false;
  std::string stopped_name_;
};

}  // namespace

std::string update_setups(link::vycomm& e, double machine, const std::string& library, bool no_warning, bool all) {
  const std::string saved = e.activity();
  const std::string m = machine_text(machine);
  std::string result = "T";
  e.updatevalue("Sending Controller Setups");
  {
    frame::TableUse poll(e.program, e.session, "poll", std::string("machine"));
    frame::TableUse setup(e.program, e.session, "setup", std::string(""));
    link::PollRow* row = e.poll_row(machine);
    if (!poll.ok() || !setup.ok() || !served(e, poll.area(), machine)) {
      e.restorevalue(saved);
      return frame::translatemessage(kDownloadNotServed, {m});
    }
    const double level = poll->field("uart_ver").asNumber();
    orders::Controller c(e, machine, level);
    const orders::LockReply lock = c.lock_controller("Lock", "Setups");
    if (!granted(lock)) {
      e.restorevalue(saved);
      return frame::translatemessage(kHeld);
    }
    bool locked = true;
    SetupDownload d(e, setup.area(), poll.area(), machine);
    d.choose(library, all);
    int stop = 0;
    const bool mismatch = !d.compatible();
    if (mismatch) {
      // Logged whoever asked, the status poll included.
      e.display_message("Warning", false, true, machine, kMismatch, {m});
      result = frame::translatemessage(kMismatch, {m});
      if (row) row->SetSend = false;
    } else {
      // A stop leaves SetSend as it is, so the download stays pending; only a mismatch or a full
      // pass clears it.
      stop = d.send(locked);
      if (stop) result = frame::translatemessage(stop, {d.stopped_name()});
    }
    if (locked) c.lock_controller("UnLock", "Setups");
    if (!mismatch && !stop) {
      if (d.limits() > 0)
        e.display_message("Warning", false, true, machine, kLimits, {m, std::to_string(d.limits())});
      if (library == kNewestInstance && d.empty())
        e.display_message("Warning", false, true, machine, kNothingToRestore, {m});
      if (!no_warning && lock.count > static_cast<int>(d.members()))
        e.display_message("Message", false, true, machine, kNotInList);
      else if (!no_warning && d.unknown())
        e.display_message("Message", false, true, machine, kUnknownNames);
      if (row) row->SetSend = false;
      if (library != kNewestInstance) {
        // A library that had nothing to send changed nothing: no new instance pushes an old
        // one out of the kept range.
        poll->seek(Value::number(machine));
        // held() runs as an argument, before process_tempsetup renumbers the instances, so newest_
        // still fits the table. The last argument is false so that the stored "MODEL" and
        // "VERSION" rows do not overwrite the controller's identity in `poll`.
        result = process_tempsetup(e, setup.area(), poll.area(), machine,
                                   d.nothing_to_send() ? std::vector<SetupEntry>{} : d.held(), false);
      }
    }
  }
  e.restorevalue(saved);
  return result;
}

}  // namespace vy::machinedata
