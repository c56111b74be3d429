#include "frame/tables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "frame/folder.h"
#include "frame/prompt.h"
#include "platform/expr/format.h"
#include "platform/nolink/nolink.h"
#include "platform/table/dbf.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"

namespace vy::frame {
namespace {

using table::WorkArea;

constexpr std::chrono::milliseconds kLockPause{50};

using text::trim;
using text::upper;

std::string alias_of(const std::string& name) { return upper(table::fileStem(trim(name))); }

// The file of a table name: the name itself when it holds a ".", else name.dbf, in the data folder.
std::string table_path(const Program& program, const std::string& name) {
  std::string file = trim(name);
  if (file.find('.') == std::string::npos) file += ".dbf";
  if (file.front() != '/') file = program.datadir + file;
  return table::resolvePath(file);
}

// The area of an alias, or the selected one for "".
WorkArea& area_for(table::Session& session, const std::string& alias) {
  WorkArea* a = alias.empty() ? session.current() : session.find(trim(alias));
  if (!a) throw XbaseError(err::kNoTableInArea, alias, "Alias " + alias + " is not found");
  return *a;
}

// `attempts` tries of `lock`, 50 ms apart; message 712 naming the alias when all fail.
template <class F>
bool try_lock(Program& program, const std::string& alias, bool quiet, int attempts, F&& lock) {
  for (int i = 0; i < attempts; ++i) {
    if (lock()) return true;
    program.clock->sleep(kLockPause);
  }
  if (!quiet) ask_message(712, {alias}, "exclaim", {"Ok"});
  return false;
}

bool is_numeric(char type) { return type == 'N' || type == 'F'; }

}  // namespace

bool OpenTbl(Program& program, table::Session& session, const std::string& name, std::string* order,
             std::string* filter) {
  WorkArea* area = session.find(alias_of(name));
  bool was_open = area != nullptr;
  if (area) {
    session.select(area->number());
  } else {
    std::string path = table_path(program, name);
    if (!table::fileExists(path)) {
      ask_message(706, {trim(name)}, "exclaim", {"Ok"});
      return false;
    }
    area = &session.use(path);
  }
  if (order) {
    std::string before = area->order();
    area->setOrder(*order);
    *order = before;
  }
  if (filter) {
    std::string before = area->filter();
    area->setFilter(*filter);
    *filter = before;
  }
  return was_open;
}

bool CloseTbl(table::Session& session, const std::string& name, bool was_open, const std::string* order,
              const std::string* filter) {
  WorkArea* area = session.find(alias_of(name));
  if (!was_open) {
    if (area) session.close(area->alias());
    return true;
  }
  if (!area) return false;
  session.select(area->number());
  if (order) area->setOrder(*order);
  if (filter) area->setFilter(*filter);
  return true;
}

TableUse::TableUse(Program& program, table::Session& session, std::string name, std::optional<std::string> order,
                   std::optional<std::string> filter)
    : session_(session), name_(std::move(name)) {
  if (WorkArea* caller = session.current()) caller_area_ = caller->number();
  if (WorkArea* open = session.find(alias_of(name_))) {
    order_ = open->order();
    filter_ = open->filter();
    recno_ = open->recno();
    eof_ = open->eof();
  }
  was_open_ = OpenTbl(program, session, name_, order ? &*order : nullptr, filter ? &*filter : nullptr);
  area_ = session.find(alias_of(name_));
}

TableUse::~TableUse() {
  try {
    if (area_) {
      CloseTbl(session_, name_, was_open_, order_ ? &*order_ : nullptr, filter_ ? &*filter_ : nullptr);
      if (WorkArea* a = was_open_ ? session_.find(alias_of(name_)) : nullptr) table::Position{recno_, eof_}.restore(*a);
    }
    if (caller_area_ && session_.find(caller_area_)) session_.select(caller_area_);
  } catch (const XbaseError&) {
    // a table closed or changed under the scope: nothing left to restore
  }
}

int RecCnt(table::Session& session) {
  WorkArea& a = area_for(session, {});
  const char* keys[] = {"order", "material", "pcode"};
  std::vector<Value> key;
  for (const char* k : keys) key.push_back(a.field(k));
  table::Position here = table::Position::of(a);
  int count = 0;
  for (a.goTop(); !a.eof(); a.skip(1)) {
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) same = a.field(keys[i]) == key[i];
    count += same ? 1 : 0;
  }
  here.restore(a);
  return count;
}

bool excl_open(table::Session& session, const std::string& file) {
  try {
    if (file.empty()) {
      WorkArea& a = area_for(session, {});
      if (!a.modifiedRows().empty() || !a.lockFile()) return false;  // a reopen would drop buffered edits
      std::string path = a.table().path(), alias = a.alias(), order = a.order(), filter = a.filter();
      table::Position at = table::Position::of(a);
      session.close(alias);
      bool exclusive = true;
      WorkArea* b;
      try {
        b = &session.use(path, {.alias = alias, .exclusive = true});
      } catch (const XbaseError&) {
        b = &session.use(path, {.alias = alias});  // give the caller its table back, shared
        exclusive = false;
      }
      b->setOrder(order);
      b->setFilter(filter);
      at.restore(*b);
      return exclusive;
    }
    try {
      session.use(file, {.exclusive = true});
      return true;
    } catch (const XbaseError& e) {
      if (e.code() != err::kStructuralIndexMissing) return false;
    }
    session.use(file, {.exclusive = true, .withoutIndex = true});
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool isused(table::Session& session, const std::string& name) {
  std::string stem = alias_of(name);
  for (WorkArea* a : session.areas())
    if (upper(table::fileStem(a->table().path())) == stem) return true;
  return false;
}

void whereopen(Program& program, std::span<table::Session* const> sessions, size_t current,
               const std::string& name) {
  auto flag = program.flags.try_emplace("mtableok", 0).first;
  if (flag->second) return;
  std::string want = upper(name);
  for (size_t n = 1; n < current && n <= sessions.size(); ++n) {
    for (WorkArea* a : sessions[n - 1]->areas()) {
      if (upper(a->table().path()).find(want) == std::string::npos) continue;
      sessions[n - 1]->select(a->number());
      flag->second = 1;
      return;
    }
  }
}

bool rlocker(Program& program, table::Session& session, const std::string& alias, bool quiet) {
  WorkArea& a = area_for(session, alias);
  int attempts = upper(trim(alias)) == "USERTBL" ? 100 : 3;
  return try_lock(program, a.alias(), quiet, attempts, [&a] { return a.lockRecord(); });
}

bool flocker(Program& program, table::Session& session, const std::string& alias, bool quiet, int attempts) {
  WorkArea& a = area_for(session, alias);
  return try_lock(program, a.alias(), quiet, attempts, [&a] { return a.lockFile(); });
}

void blankcurrentrecord(table::Session& session) {
  WorkArea& a = area_for(session, {});
  static const std::string kBlanked = "CNFLDTM";
  std::vector<std::pair<std::string, Value>> values;
  for (const table::FieldDef& f : a.table().fields())
    if (kBlanked.find(f.type) != std::string::npos) values.push_back({f.name, table::emptyValue(f)});
  a.replace(values);
}

bool currentrecordblank(table::Session& session) {
  WorkArea& a = area_for(session, {});
  for (const table::FieldDef& f : a.table().fields())
    if (!a.field(f.name).isEmpty()) return false;
  return true;
}

namespace {

// A value as the change list shows it; nullopt for the types it leaves alone.
std::optional<std::string> change_text(const Value& v, const table::FieldDef& f) {
  switch (f.type) {
    case 'C': return v.asText();
    case 'M': return v.asText().substr(0, 50);
    case 'N': case 'F': return expr::strText(v.asNumber(), f.width, f.decimals);
    case 'L': return std::string(v.asLogical() ? "T" : "F");
    case 'D': return expr::dateText(v.asDate());
    default: return std::nullopt;
  }
}

// Flags a row that differs (counting it when newly flagged) and clears one that does not.
int flag(ChangeRow& row, bool differs) {
  int fresh = differs && !row.changed ? 1 : 0;
  row.changed = differs;
  return fresh;
}

}  // namespace

int checkinterimchange(table::Session& session, const std::string& alias, std::vector<ChangeRow>& rows,
                       bool save_revert) {
  WorkArea& a = session.select(alias);
  if (rows.empty()) return 0;
  std::vector<table::FieldDef> defs = a.table().fields();
  int count = 0;
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    ChangeRow& row = rows[i];
    if (trim(row.field).empty()) continue;
    std::string name = upper(trim(row.field));
    auto def = std::find_if(defs.begin(), defs.end(), [&](const table::FieldDef& f) { return f.name == name; });
    if (def == defs.end()) throw XbaseError(err::kColumnNotFound, name, "Column " + name + " is not found");
    Value read = a.oldValue(name), stored = a.currentValue(name), edited = a.field(name);
    bool differs = save_revert ? read != edited : stored != edited && read != stored;
    if (differs) {
      auto r = change_text(read, *def), s = change_text(stored, *def), e = change_text(edited, *def);
      if (r) row.as_read = *r, row.stored = *s, row.edited = *e;
      row.info = !save_revert && a.fieldState(name) == table::FieldState::Unchanged;
    }
    count += flag(row, differs);
  }
  ChangeRow& mark = rows.back();
  bool read = a.oldDeleted(), stored = a.currentDeleted(), edited = a.isDeleted();
  bool differs = (stored != edited && read != stored) || (save_revert && read != edited);
  auto tf = [](bool b) { return std::string(b ? "T" : "F"); };
  if (differs) mark.as_read = tf(read), mark.stored = tf(stored), mark.edited = tf(edited);
  else mark.as_read = mark.stored = mark.edited = " ";
  return count + flag(mark, differs);
}

std::string FieldDat(Program& program, table::Session& session, const std::string& table, const std::string& field,
                     int& width, int& decimals) {
  TableUse use(program, session, table);
  if (!use.ok()) return "O";
  for (const table::FieldDef& f : use->table().fields()) {
    if (f.name != upper(trim(field))) continue;
    width = f.width;
    decimals = f.decimals;
    return std::string(1, f.type);
  }
  return "O";
}

double field_limit(int width, int decimals) {
  // The point takes one place of the width: 7,2 holds 9999.99.
  if (decimals <= 0) return std::pow(10.0, width) - 1;
  return (std::pow(10.0, width - 1) - 1) / std::pow(10.0, decimals);
}

bool FixAValFlow(table::Session& session, const FieldList& fields, size_t row, std::string* repaired) {
  const table::FieldDef& f = fields.at(row);
  if (!is_numeric(f.type)) return false;
  table::WorkArea& area = area_for(session, {});
  Value v = area.field(f.name);
  const double limit = field_limit(f.width, f.decimals);
  if (v.isNull() || v.asNumber() <= limit) return false;
  const std::string was = AVal2String(session, fields, row);
  area.replace(f.name, Value::number(limit));
  if (repaired) *repaired = f.name + " was " + was + ", set to " + AVal2String(session, fields, row);
  return true;
}

bool CheckAValFlow(table::Session& session, const FieldList& fields, size_t rows, bool repair,
                   std::vector<std::string>* repaired) {
  for (size_t i = 0; i < std::min(rows, fields.size()); ++i) {
    const table::FieldDef& f = fields[i];
    if (!is_numeric(f.type)) continue;
    const Value v = area_for(session, {}).field(f.name);
    if (v.isNull() || v.asNumber() <= field_limit(f.width, f.decimals)) continue;
    if (!repair) return true;
    std::string line;
    FixAValFlow(session, fields, i, &line);
    if (repaired) repaired->push_back(line);
  }
  return false;
}

std::string AVal2String(table::Session& session, const FieldList& fields, size_t row) {
  const table::FieldDef& f = fields.at(row);
  Value v = area_for(session, {}).field(f.name);
  if (v.isNull()) return "NULL";
  switch (f.type) {
    case 'C': case 'M': case 'V': return trim(v.asText());
    case 'D': return expr::dateText(v.asDate());
    case 'T': return expr::dateTimeText(v.asDateTime());
    case 'L': return v.asLogical() ? "True" : "False";
    case 'N': case 'F': return trim(expr::strText(v.asNumber(), f.width, f.decimals));
    case 'I': case 'B': case 'Y': return expr::valueText(v);
    default: return "Unable to convert value";
  }
}

bool table_to_make(const std::string& path) {
  const int kind = nolink::check(path);
  if (kind == ENOENT) return true;
  // A link or a folder under the name is left for the open to report.
  if (kind != 0 || !table::headerCutShort(path)) return false;
  return nolink::remove(path) == 0;
}

bool make_whole(const std::string& path, const std::function<void(const std::string&)>& make) {
  const std::string beside = path + ".new" + std::to_string(::getpid());
  nolink::remove(beside);  // a copy a killed run left, or a link planted under the name
  try {
    make(beside);
  } catch (...) {
    nolink::remove(beside);
    throw;
  }
  const int error = rename_noreplace(beside, path);
  if (error != 0) nolink::remove(beside);
  return error == 0 || error == EEXIST;
}

void undoreadonly(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) (void)::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR);
}

}  // namespace vy::frame
