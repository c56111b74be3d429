#include "frame/ids.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <set>

#include "frame/folder.h"
#include "frame/prompt.h"
#include "frame/tables.h"
#include "platform/expr/format.h"
#include "platform/table/files.h"
#include "platform/text/text.h"

namespace vy::frame {
namespace {

using table::WorkArea;

using text::trim;
using text::upper;

struct IdTable {
  const char* code;  // letter code, matched with its case ("" for none)
  const char* name;  // table name, matched upper-cased
  const char* field;  // id field and its tag
};

// Tested in this order, so "S" is pcdelnth and "SCHEDULE" is schedule.
constexpr IdTable kIdTables[] = {
    {"O", "SCHEDULE", "ordid"}, {"K", "KORDERS", "kitid"},  {"I", "ITEMS", "itmid"},
    {"B", "BUNDLES", "bndid"},  {"L", "KITEMS", "itmid"},   {"M", "KBUNDLES", "bndid"},
    {"W", "WRKORDER", "ordid"}, {"C", "COMPONTS", "itmid"}, {"P", "PIECES", "pceid"},
    {"T", "TOOL_DEF", "itmid"}, {"Z", "PUNCHES", "punchid"}, {"Y", "FTBLBEND", "bendid"},
    {"", "MACHINE", "machid"},  {"S", "PCDELNTH", "pcdeid"}, {"TP", "TOOL_SET", "itmid"},
    {"", "POLL", "machid"},     {"", "SHFTTIME", "shiftid"},
};

const IdTable* id_table(const std::string& type) {
  for (const IdTable& t : kIdTables)
    if ((*t.code && type == t.code) || upper(type) == t.name) return &t;
  return nullptr;
}

// Id allocation of one table is serialised across processes by a lock on a byte of its file
// beyond every lock the table engine uses; it vanishes with its holder.
constexpr uint64_t kIdLockOffset = table::kOpenSentinel + 1;

// The tables whose id lock an IdHold of this process holds.
std::set<std::string>& held_id_locks() {
  static std::set<std::string> held;
  return held;
}

class IdLock {
 public:
  explicit IdLock(const std::string& path) {
    if (held_id_locks().count(path)) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || !table::lockWithPolicy(fd_, kIdLockOffset, 1, table::LockKind::Write, table::LockPolicy::forSeconds(10))) {
      if (fd_ >= 0) ::close(fd_);
      throw XbaseError(err::kRecordInUse, path, "Record is in use by another user: " + path);
    }
  }
  ~IdLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the file drops the lock
  }
  IdLock(const IdLock&) = delete;
  IdLock& operator=(const IdLock&) = delete;

 private:
  int fd_ = -1;
};

// Puts back what uniqueidno changes of the session while it searches.
class SearchScope {
 public:
  SearchScope(table::Session& s, WorkArea& a, WorkArea* caller)
      : s_(s), a_(a), caller_(caller ? caller->number() : 0), order_(a.order()), filter_(a.filter()),
        hidden_(s.settings().deletedHidden) {
    a.setFilter("");
    s.settings().deletedHidden = false;  // a deleted row's id is still taken
  }
  ~SearchScope() {
    s_.settings().deletedHidden = hidden_;
    a_.setFilter(filter_);
    try {
      a_.setOrder(order_);
    } catch (const XbaseError&) {
      // the tag went away meanwhile; the area keeps the id order
    }
    if (caller_ && s_.find(caller_)) s_.select(caller_);
  }
  SearchScope(const SearchScope&) = delete;
  SearchScope& operator=(const SearchScope&) = delete;

 private:
  table::Session& s_;
  WorkArea& a_;
  int caller_;
  std::string order_, filter_;
  bool hidden_;
};

// The free id for record r on `day`: the base, then down in steps of 1000 (10 near the bottom),
// then up from the next day's base; never a taken value, never past the field's limit.
template <class Taken>
double free_id(Date day, uint32_t r, double limit, Taken&& taken) {
  int y, m, d;
  day.toYmd(y, m, d);
  const double base = y * 1000.0 + m * 100000.0 + d * 1000.0 + r;
  double v = base, step = 1000;
  bool found = taken(v);
  while (found) {
    v -= step;
    if (v <= 0) break;
    found = taken(v);
    if (found && v <= step) {
      if (step == 10) break;
      step = 10;
    }
  }
  if (!found && v > 0 && v <= limit) return v;
  for (v = base + 1000; v <= limit; ++v)
    if (!taken(v)) return v;
  for (v = base - 1; v > 0; --v)
    if (!taken(v)) return v;
  throw XbaseError(err::kNumericOverflow, "", "No free id is left");
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// A file whose name without extension is `stem` (any case) is in `dir`.
bool stem_taken(const std::string& dir, const std::string& stem) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (upper(table::fileStem(e.path().filename().string())) == upper(stem)) return true;
  return false;
}

// The table an id of `type` goes to (selected), its id field and the tag of that field.
struct IdTarget {
  WorkArea* area;
  std::string tag;
  table::FieldDef def;
};

IdTarget id_target(table::Session& session, const std::string& type) {
  std::string t = trim(type);
  WorkArea* area = session.current();
  std::string tag;
  if (t.empty()) {
    if (!area) throw XbaseError(err::kNoTableInArea, "", "No table is open in the current work area");
    tag = area->order();
    if (tag.empty()) throw XbaseError(err::kNoOrder, area->alias(), "No index order is set");
  } else {
    const IdTable* entry = id_table(t);
    if (!entry) throw XbaseError(err::kInvalidArgument, t, "Unknown id type " + t);
    area = &session.select(entry->name);
    tag = entry->field;
  }
  table::FieldDef def{tag, 'N', 7};
  for (const table::FieldDef& f : area->table().fields())
    if (f.name == upper(tag)) def = f;
  return {area, tag, def};
}

// The free id for record r of the target, searched without the filter and with deleted rows
// seen (their ids stay taken); the area's order and the caller's selection are put back.
double search_id(Program& program, table::Session& session, IdTarget& t, WorkArea* caller, uint32_t r) {
  SearchScope scope(session, *t.area, caller);
  t.area->setOrder(t.tag);
  return free_id(Date{program.clock->now().jd}, r, field_limit(t.def.width, t.def.decimals),
                 [&t](double v) { return t.area->seek(Value::number(v)); });
}

}  // namespace

double new_id(Date day, uint32_t recno, double limit, const std::function<bool(double)>& taken) {
  return free_id(day, recno, limit, taken);
}

double uniqueidno(Program& program, table::Session& session, const std::string& type) {
  WorkArea* caller = session.current();
  IdTarget t = id_target(session, type);
  WorkArea* area = t.area;
  const uint32_t r = area->recno();
  const bool on_row = !area->eof() && r >= 1;

  IdLock lock(area->table().path());
  const double id = search_id(program, session, t, caller, r);
  if (on_row) {
    area->go(r);
    area->replace(t.def.name, Value::number(id));
    area->go(r);
  }
  return id;
}

IdHold::IdHold(const std::string& table_path) : path_(table_path) {
  if (held_id_locks().count(path_)) return;
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ >= 0 && table::tryLock(fd_, kIdLockOffset, 1, table::LockKind::Write)) {
    held_id_locks().insert(path_);
    return;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

IdHold::~IdHold() {
  if (fd_ < 0) return;
  held_id_locks().erase(path_);
  ::close(fd_);
}

double append_with_id(Program& program, table::Session& session, const std::string& type,
                      std::vector<std::pair<std::string, Value>> values) {
  WorkArea* caller = session.current();
  IdTarget t = id_target(session, type);
  IdLock lock(t.area->table().path());
  const double id = search_id(program, session, t, caller, t.area->recordCount() + 1);
  values.emplace_back(t.def.name, Value::number(id));
  t.area->append(values);
  return id;
}

std::string tempfolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const passwd* pw = ::getpwuid(::geteuid());
  std::string dir = base + "/corvane-" + (pw ? pw->pw_name : std::to_string(::geteuid()));
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077))
    throw XbaseError(err::kCannotCreate, dir, "Cannot use the temporary folder " + dir);
  return dir + "/";
}

std::string tempfilename(const Program& program, std::string extension, std::string prefix, bool in_datadir,
                         const std::string& avoid) {
  static constexpr int kTries = 10000;  // bounds a search an `avoid` text can make endless
  thread_local std::mt19937 rng{std::random_device{}() ^ static_cast<unsigned>(::getpid())};
  std::uniform_int_distribution<int> digit(0, 9);
  std::string ext = trim(extension.substr(0, 3));
  std::string dir = in_datadir ? with_slash(program.datadir) : tempfolder();
  for (int i = 0; i < kTries; ++i) {
    std::string stem = prefix;
    for (int d = 0; d < 7; ++d) stem += static_cast<char>('0' + digit(rng));
    if (!avoid.empty() && (dir + stem).find(avoid) != std::string::npos) continue;
    if (stem_taken(dir, stem)) continue;
    std::string path = dir + stem + "." + ext;
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) table::failWrite(errno, "Cannot create a temporary file in", dir, err::kCannotCreate);
  }
  throw XbaseError(err::kCannotCreate, dir, "Cannot create a temporary file in " + dir);
}

std::string hash(double count, double xsum, double ysum, double toolsum, double xrefsum, double yrefsum) {
  return expr::strText(count, 4, 0) + expr::strText(xsum + toolsum + xrefsum, 8, 3) +
         expr::strText(ysum + yrefsum, 8, 3);
}

bool valid_filename(const Program& program, const std::string& given, const FilenameCheck& check) {
  std::string name = trim(given);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (!name.empty() && name.front() != '/' && !program.datadir.empty()) name = with_slash(program.datadir) + name;
  size_t slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  if (!is_directory(folder)) {
    if (!check.quiet) ask_message(1602, {folder}, "exclaim", {"Ok"});
    return false;
  }
  if (check.folder_only) return true;
  bool exists = table::fileExists(table::resolvePath(name));
  if (!check.new_file && !exists) {
    if (!check.quiet) ask_message(1603, {name}, "exclaim", {"Ok"});
    return false;
  }
  if (check.new_file && exists)
    return ask_message(1604, {name}, "question", {"Overwrite", "Cancel"}) == 1;
  return true;
}

std::string convertmachine(Program& program, table::Session& session, double machine) {
  TableUse poll(program, session, "poll", std::string("machine"));
  if (!poll.ok() || !poll->seek(Value::number(machine))) return {};
  return trim(poll->field("machdesc").asText());
}

std::string convertmemo(table::Session& session, const std::string& field, const std::string& alias) {
  WorkArea* a = alias.empty() ? session.current() : session.find(alias);
  if (!a) throw XbaseError(err::kNoTableInArea, alias, "Alias " + alias + " is not found");
  if (trim(field).empty() || a->table().fieldIndex(upper(trim(field))) < 0) return {};
  std::string text = a->field(upper(trim(field))).asText();
  return trim(text.substr(0, text.find_first_of("\r\n")));
}

}  // namespace vy::frame
