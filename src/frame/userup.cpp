/*
 * Signs programs on and off through rows of usertbl, tells which other programs still run, and
 * removes the edit locks a program leaves behind. Init opens usertbl, then sign_on checks the
 * notices of commmsg, clears rows nobody holds and takes a row for this program. The functions
 * share one Session and find their tables in it by alias, so the record position, selected area,
 * lock policy and visibility of deleted rows are common state. Small scope guards put the last
 * three back, and isuserlocked restores the position itself.
 */
#include "frame/userup.h"

#include <filesystem>

#include "frame/folder.h"
#include "frame/markers.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "frame/timeutil.h"
#include "platform/expr/error.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"
#include "settings/datadict.h"

namespace vy::frame {

namespace {

using table::LockPolicy;
using table::Session;
using table::WorkArea;
using text::trim;
using text::upper;

// The columns are the letter, the process name, the suffix for notices and whether the comm
// program does the maintenance. An empty suffix leaves the bare system name in notices.
constexpr ProgramKind kKinds[] = {
    {'L', "LINK", "", true},           {'C', "COMM", "-COMM#0", true},    {'S', "SHIP", "-SHIP", true},
    {'P', "POLICE", "-SECURITY", true}, {'G', "GRAPH", "-SNAPSHOT", true}, {'U', "USER", "-NESTING", true},
    {'T', "TRACK", "", false},         {'M', "MOVE", "-STATION", false},
};

// isuserlocked and AllUsersOff look usertbl up under this same alias, so they work on the area a
// UserUp has open, if there is one.
constexpr const char* kUserAlias = "USERTBL";
constexpr const char* kNoticeAlias = "COMMMSG";
constexpr int kThreeMinutesMs = 3 * 60 * 1000;
// Errors of an open that say the table itself is broken, not merely out of reach for now.
constexpr int kDamage[] = {err::kNotATable, err::kMemoInvalid, err::kIndexMismatch, err::kStructuralIndexMissing};

// Reads from the record the area stands on, so callers position it first. id_of adds upper case,
// and whatever it is compared with must be in upper case too.
std::string text_of(WorkArea& a, const char* field) { return trim(a.field(field).asText()); }
std::string id_of(WorkArea& a) { return upper(text_of(a, "user_id")); }

bool is_damage(int code) {
  for (int c : kDamage)
    if (c == code) return true;
  return false;
}

// Session settings for the life of a scope.
class DeletedVisible {
 public:
  // The old value is saved in the initialiser list, before the body overwrites it. Sign-on needs
  // deleted rows in view because it reuses them.
  explicit DeletedVisible(Session& s) : s_(s), was_(s.settings().deletedHidden) { s.settings().deletedHidden = false; }
  ~DeletedVisible() { s_.settings().deletedHidden = was_; }

 private:
  Session& s_;
  bool was_;
};

// These guards nest: lock_own_row puts single tries inside the five seconds of Init, and on
// leaving, the five seconds apply again.
class LockWait {
 public:
  LockWait(Session& s, const LockPolicy& p) : s_(s), was_(s.settings().lockPolicy) { s.setLockPolicy(p); }
  ~LockWait() { s_.setLockPolicy(was_); }

 private:
  Session& s_;
  LockPolicy was_;
};

// The area selected on entry is selected again on exit, when it is still open.
class KeepSelection {
 public:
  // Remembers the area's number instead of a pointer, which would dangle if the area were closed
  // meanwhile; 0 means none was selected.
  explicit KeepSelection(Session& s) : s_(s), number_(s.current() ? s.current()->number() : 0) {}
  ~KeepSelection() {
    if (number_ && s_.find(number_)) s_.select(number_);
  }

 private:
  Session& s_;
  int number_;
};

// Goes through one count of milliseconds so that the subtraction can borrow a day: three minutes
// before 00:01 is 23:58 on the day before.
DateTime minus_ms(DateTime t, int ms) {
  long long total = static_cast<long long>(t.jd) * DateTime::kMsPerDay + t.ms - ms;
  return {static_cast<int32_t>(total / DateTime::kMsPerDay), static_cast<int32_t>(total % DateTime::kMsPerDay)};
}

}  // namespace

std::optional<ProgramKind> program_kind(char systype) {
  for (const ProgramKind& k : kKinds)
    if (k.systype == systype) return k;
  return std::nullopt;
}

// An unknown letter gets a nameless kind with a blank letter instead of an error. kind_ must stay
// declared before processname_, since members are initialised in declaration order and the name is
// read from the kind.
UserUp::UserUp(Program& program, Settings& settings, Session& session, char systype, bool no_sign_on)
    : p_(program), settings_(settings), session_(session), kind_(program_kind(systype).value_or(ProgramKind{' ', "", "", true})),
      processname_(kind_.processname) {
  // The result is kept in ok2continue_; a refused sign-on does not throw, so the owner has to ask
  // for it.
  Init(no_sign_on);
}

UserUp::~UserUp() {
  // An exception that left a destructor would end the process.
  try {
    sign_off();
  } catch (const XbaseError&) {
    // a program that ends keeps going: its row simply stays without a lock
  }
}

std::string UserUp::notice_name() const { return p_.mqelsysname + kind_.notice_suffix; }

std::string UserUp::maintenance_name() const {
  return kind_.comm_maintains ? p_.mqelsysname + "-COMM#0" : p_.mqelsysname;
}

bool UserUp::Init(bool no_sign_on) {
  ok2continue_ = true;
  KeepSelection keep(session_);
  LockWait five_seconds(session_, LockPolicy::forSeconds(5));
  // A repeated Init starts afresh: closing gives up the lock of the earlier sign-on before the
  // table is opened again.
  closeusertbl();
  try {
    session_.use(resolve(p_.datadir, "usertbl.dbf"), {.alias = kUserAlias});
  } catch (const XbaseError&) {
    // Without a sign-on an unopened table is no obstacle. Otherwise refuse decides, and it lets
    // kinds G and M go on.
    return ok2continue_ = no_sign_on || refuse(3508);
  }
  if (!no_sign_on) ok2continue_ = sign_on();
  return ok2continue_;
}

void UserUp::closeusertbl() {
  if (session_.isUsed(kUserAlias)) session_.close(kUserAlias);
}

bool UserUp::sign_on() {
  if (!open_commmsg()) return false;
  // open_commmsg can give true without having the table open, hence the alias test. The comm
  // program heeds notices just in multi-user operation.
  if (session_.isUsed(kNoticeAlias) && (kind_.systype != 'C' || multiusr(settings_, p_.identity)) &&
      notice_stops_start())
    return false;
  // Clearing comes before taking, so that a row deleted here can be reused at once instead of the
  // table growing.
  clear_stale_rows();
  return take_row();
}

// Missing files stop the start; a table that stays unreadable after its memo file lost its
// read-only mark is rebuilt empty only when the open says it is damaged. Any other failure
// (the files busy or out of reach for a moment) leaves the notices unread this time.
bool UserUp::open_commmsg() {
  if (session_.isUsed(kNoticeAlias)) return true;
  if (!file_exists(p_.datadir, "commmsg.dbf") || !file_exists(p_.datadir, "commmsg.fpt")) return false;
  const std::string dbf = resolve(p_.datadir, "commmsg.dbf");
  // Gives 0 or the error code. setOrder can fail after use has opened the area, so a half-ready
  // area is closed before the next attempt.
  auto open = [&]() -> int {
    try {
      session_.use(dbf, {.alias = kNoticeAlias}).setOrder("user_id");
      return 0;
    } catch (const XbaseError& e) {
      if (session_.isUsed(kNoticeAlias)) session_.close(kNoticeAlias);
      return e.code();
    }
  };
  if (open() == 0) return true;
  undoreadonly(resolve(p_.datadir, "commmsg.fpt"));
  const int code = open();
  if (code == 0 || !is_damage(code)) return true;
  // With an error code, remove does not throw when a file such as the index is absent.
  std::error_code ec;
  for (const char* f : {"commmsg.dbf", "commmsg.fpt", "commmsg.cdx"}) std::filesystem::remove(resolve(p_.datadir, f), ec);
  try {
    settings::makeDbfs(resolve(p_.datadir, "std_win.dbf"), "COMMMSG", "", {.dataDir = p_.datadir});
  } catch (const XbaseError&) {
    return true;  // no notices this time; the table check of the next start makes it
  }
  // The outcome does not matter here: sign_on looks whether the alias is in use and skips the
  // notices if not.
  open();
  return true;
}

bool UserUp::notice_stops_start() {
  WorkArea& m = session_.select(kNoticeAlias);
  // Notices already marked deleted still count.
  DeletedVisible with_deleted(session_);
  const DateTime now = p_.clock->now();
  const std::string letter(1, kind_.systype);
  // Finds the first notice in table order, not the earliest, for this kind of program whose time
  // has not passed.
  auto first_ahead = [&](const char* action) -> std::optional<DateTime> {
    for (m.goTop(); !m.eof(); m.skip(1)) {
      const DateTime at = m.field("timedate").asDateTime();
      if (text_of(m, "systype") == letter && upper(text_of(m, "action")) == action && at >= now) return at;
    }
    return std::nullopt;
  };
  // The shutdown is checked first because it stops the start; a warning below merely informs and
  // lets the program go on.
  if (first_ahead("THREE_MINUTE_SHUTDOWN")) {
    ask_message(3501, {notice_name()}, "stop", {"Ok"}, "Notice");
    return true;
  }
  if (auto at = first_ahead("TEN_MINUTE_WARNING")) {
    // The shutdown is announced for three minutes before the notice's time, or for that time
    // itself once the earlier moment has passed. For a notice at 12:00, a start at 11:50 shows
    // 11:57 and a start at 11:58 shows 12:00.
    const DateTime shut = minus_ms(*at, kThreeMinutesMs);
    ask_message(3502, {notice_name(), maintenance_name(), dt2time(*at), dt2time(shut > now ? shut : *at)}, "exclaim",
                {"Ok"}, "Notice");
  }
  return false;
}

// Rows of programs that ended without signing off: nobody holds them.
void UserUp::clear_stale_rows() {
  WorkArea& u = session_.select(kUserAlias);
  DeletedVisible with_deleted(session_);
  const std::string me = upper(trim(p_.identity));
  // Walks by record number, so neither an index order nor the deletions made on the way can make
  // it miss rows.
  for (uint32_t r = 1; r <= u.recordCount(); ++r) {
    u.go(r);
    const std::string id = text_of(u, "user_id");
    // Left alone are rows under this machine's identity, rows this session has locked, and rows
    // whose user proves to be running. The probe comes last because it may wait up to three
    // seconds.
    if ((!id.empty() && upper(id) == me) || u.table().holdsRecordLock(r) ||
        isuserlocked(session_, id, text_of(u, "systype")))
      continue;
    try {
      // The probe moved the record pointer and ignores a failure to put it back, so the row is set
      // again before it is changed.
      u.go(r);
      u.replace("logged", Value::logical(false));
      u.deleteRecord();
    } catch (const XbaseError&) {
      // taken by a program that signed on meanwhile
    }
  }
}

bool UserUp::take_row() {
  WorkArea& u = session_.select(kUserAlias);
  DeletedVisible with_deleted(session_);
  const std::string me = upper(trim(p_.identity));
  const std::string letter(1, kind_.systype);
  const std::vector<std::pair<std::string, Value>> values = {{"user_id", Value::text(p_.identity)},
                                                             {"timedate", Value::dateTime(p_.clock->now())},
                                                             {"logged", Value::logical(true)},
                                                             {"systype", Value::text(letter)}};
  // Prefers the program's own row, where an empty systype also matches, then the first deleted
  // row, and appends a new one as a last resort. The scan ends at the own row, which makes any
  // free row found before it irrelevant.
  uint32_t own = 0, free = 0;
  for (uint32_t r = 1; r <= u.recordCount() && !own; ++r) {
    u.go(r);
    const std::string type = text_of(u, "systype");
    if (id_of(u) == me && (type.empty() || type == letter)) own = r;
    else if (!free && u.isDeleted()) free = r;
  }
  if (own) {
    u.go(own);
    const bool mine = u.table().holdsRecordLock(own);
    // A lock held elsewhere means the same kind of program already runs under this identity. Kinds
    // G and M then go on without a row, the comm program still tries the write below with its
    // five-second wait, and the others are refused.
    if (!mine && isuserlocked(session_, p_.identity, text_of(u, "systype"))) {
      if (kind_.systype == 'G' || kind_.systype == 'M') return true;
      if (kind_.systype != 'C') return refuse(3507);
    }
    u.go(own);
  } else if (free) {
    u.go(free);
  } else {
    u.append(values);
    return lock_own_row() || refuse(3508);
  }
  try {
    // The write comes before recall: a row that another program holds fails here and is not
    // brought back to life. Recall is needed because a reused row may be marked deleted.
    u.replace(values);
    u.recall();
  } catch (const XbaseError&) {
    return refuse(3507);  // still held after the wait: that program runs
  }
  return lock_own_row() || refuse(3508);
}

// Its many tries are single ones: the sign-on's five-second wait is for the writes.
bool UserUp::lock_own_row() {
  LockWait single(session_, LockPolicy::once());
  return rlocker(p_, session_, kUserAlias, true);
}

// The refusals of a sign-on; the snapshot and station programs go on without a row.
bool UserUp::refuse(int message) {
  if (kind_.systype == 'G' || kind_.systype == 'M') return true;
  ask_message(message, {upper(p_.identity)}, "stop", {"Ok"});
  return false;
}

void UserUp::sign_off() {
  if (session_.isUsed(kNoticeAlias)) session_.close(kNoticeAlias);
  WorkArea* u = session_.find(kUserAlias);
  // The table is closed after closeusertbl or a failed open, so there is no row to release.
  if (!u) {
    ask_message(3510, {}, "exclaim", {"Ok"});
    return;
  }
  DeletedVisible with_deleted(session_);
  const std::string me = upper(trim(p_.identity));
  for (uint32_t r = 1; r <= u->recordCount(); ++r) {
    u->go(r);
    // Unlike take_row, this wants the exact systype, which take_row has written into the row. The
    // first match ends the search.
    if (id_of(*u) != me || text_of(*u, "systype") != std::string(1, kind_.systype)) continue;
    // The row may belong to another running program with the same identity and kind, so it is
    // changed only when this session holds its lock. The write comes before the unlock, while
    // nobody else can take the row.
    if (u->table().holdsRecordLock(r)) {
      u->replace({{"timedate", Value::dateTime(p_.clock->now())}, {"logged", Value::logical(false)}});
      u->table().unlockRecord(r);
    }
    return;
  }
}

bool isuserlocked(Session& session, const std::string& identity, const std::string& systype,
                  std::optional<int> attempts) {
  WorkArea* u = session.find(kUserAlias);
  // Without an open table nothing can be tested, and the answer is the cautious one; callers must
  // have usertbl open.
  if (!u) return true;
  KeepSelection keep(session);
  const table::Position here = table::Position::of(*u);
  u->table().setLockPolicy(!attempts ? LockPolicy::forSeconds(3) : LockPolicy::tries(*attempts <= 0 ? 3 : *attempts));
  const std::string want = upper(trim(identity));
  bool held = false;
  try {
    for (u->goTop(); !u->eof(); u->skip(1)) {
      if (id_of(*u) != want || (!systype.empty() && text_of(*u, "systype") != systype)) continue;
      // Writing the value back changes nothing, but it has to get the record lock and throws when
      // another program keeps it. No matching row means no write, and the answer is false.
      u->replace("logged", u->field("logged"));  // needs the row's lock
      break;
    }
  } catch (const XbaseError&) {
    held = true;
  }
  // Goes back to the session's present policy, so a wait set by an enclosing LockWait applies to
  // the caller's next writes.
  u->table().setLockPolicy(session.settings().lockPolicy);
  try {
    here.restore(*u);
  } catch (const XbaseError&) {
  }
  return held;
}

bool AllUsersOff(Program& program, Session& session, bool show_window, const std::string& purpose,
                 const std::string& systype, bool ignore_comm, bool own_comm) {
  if (!file_exists(program.datadir, "usertbl.dbf")) return true;
  KeepSelection keep(session);
  // A table that was already open stays open, since closing it would drop the lock of the running
  // program's own row.
  const bool opened = !session.isUsed(kUserAlias);
  if (opened) session.use(resolve(program.datadir, "usertbl.dbf"), {.alias = kUserAlias});
  WorkArea& u = session.select(kUserAlias);
  bool has_systype = false;
  // A table may lack the systype column; rows are then told apart by identity alone.
  for (const table::FieldDef& f : u.table().fields()) has_systype = has_systype || upper(f.name) == "SYSTYPE";
  const std::string me = upper(trim(program.identity));
  bool found = false;
  for (u.goTop(); !u.eof() && !found; u.skip(1)) {
    const std::string id = text_of(u, "user_id");
    const std::string type = has_systype ? text_of(u, "systype") : std::string();
    const bool mine = upper(id) == me;
    // Three ways to judge a row. Without systype, another identity counts. Normally a row is
    // passed over only if it has this identity and the given systype, or is this station's comm
    // row under own_comm: a main program skips its own L row but tests an S row of the same
    // machine. With ignore_comm, just rows of the given systype from other identities count, with
    // a single try.
    if (!has_systype)
      found = !mine && isuserlocked(session, id);
    else if (!ignore_comm)
      found = (!mine || (type != systype && !(own_comm && type == "C"))) && isuserlocked(session, id, type);
    else
      found = type == systype && !mine && isuserlocked(session, id, type, 1);
  }
  if (opened) session.close(kUserAlias);
  // A running comm program gives false at once, without the question, even when show_window is
  // set.
  if (!ignore_comm && !own_comm && VyComm_IsRunning(program.datadir)) return false;
  if (!found) return true;
  if (!show_window) return false;
  // "Continue" is the first button, so answer 1 alone gives true.
  return ask("Other programs are still signed on. Continue anyway to " + purpose, "exclaim", {"Continue", "Cancel"},
             program.mqelsysname, 2) == 1;
}

// The names are in upper case because Clear_Edit_Locks compares them with id_of, which gives upper
// case.
std::string edit_lock_owner(const Program& program) {
  const std::string line = upper(program.mcommandline);
  if (line.find("VYCOMM") != std::string::npos) return "VY-COMM";
  if (line.find("MANYCOMM") != std::string::npos) return "MN-COMM";
  return upper(trim(program.identity));
}

namespace {

// Deletes the visible rows of `table` that `mine` picks; rows another program holds stay.
// Released order locks are blanked so that the next lock reuses them.
template <class Pick>
void delete_rows(Program& program, Session& session, const std::string& table, Pick mine, bool blank = false) {
  // A table that is absent or cannot be opened is skipped silently, so the remaining tables are
  // still cleaned.
  if (!file_exists(program.datadir, table + ".dbf")) return;
  TableUse t(program, session, table);
  if (!t.ok()) return;
  WorkArea& a = t.area();
  for (uint32_t r = 1; r <= a.recordCount(); ++r) {
    a.go(r);
    if (a.isDeleted() || !mine(a)) continue;
    // The try stands inside the loop, so a row held by another program costs just that row and the
    // walk goes on.
    try {
      a.deleteRecord();
      if (blank) blankcurrentrecord(session);
    } catch (const XbaseError&) {
    }
  }
}

bool other_comm_group_runs(const Program& program) {
  // Groups are single digits. The program's own group is left out, as it would always be found
  // running.
  for (char g = '0'; g <= '9'; ++g)
    if (std::string(1, g) != program.commgroup && VyComm_IsRunning(program.datadir, std::string(1, g))) return true;
  return false;
}

}  // namespace

void Clear_Edit_Locks(Program& program, Session& session) {
  const std::string owner = edit_lock_owner(program);
  // Every comm group owns "Vy-Comm" locks alike: while another group runs they may be its own.
  const bool shared_with_running = owner == "VY-COMM" && other_comm_group_runs(program);
  auto owned = [&](WorkArea& a) { return id_of(a) == owner; };
  if (!shared_with_running) {
    delete_rows(program, session, "partlock", owned);
    delete_rows(program, session, "ordlock", owned, true);
    delete_rows(program, session, "kitlock", owned);
  }
  // Runs even while another comm group is active, but takes just the notices for the main program,
  // systype "L".
  delete_rows(program, session, "commmsg", [&](WorkArea& a) { return owned(a) && text_of(a, "systype") == "L"; });
  delete_rows(program, session, "halt", [&](WorkArea& a) {
    // While the owner name is shared with a running group, the group column tells the rows apart;
    // otherwise the owner is enough.
    return owned(a) && (!shared_with_running || text_of(a, "commgroup") == program.commgroup);
  });
}

// Stores the identity as it stands, without the trimming and upper case used for lock owners.
void SingleUsr(const Program& program, Settings& settings) { settings.set("User", "Master", program.identity, {}, "ini"); }

}  // namespace vy::frame
