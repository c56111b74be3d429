#include "settings/instver4.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "platform/expr/error.h"
#include "platform/expr/expression.h"
#include "platform/table/files.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "settings/datadict.h"

namespace vy::settings {

std::tm InstverFrame::now() {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm out{};
  ::localtime_r(&t, &out);
  return out;
}

CheckOutcome classify(int code) {
  if (code == 0) return CheckOutcome::Fine;
  if ((code >= 44 && code <= 100) || (code >= 144 && code <= 200)) return CheckOutcome::Rebuild;
  if (code > 0) return CheckOutcome::Install;
  if ((code >= -100 && code <= -80) || (code >= -200 && code <= -180)) return CheckOutcome::FilesError;
  if (code >= -179 && code <= -101) return CheckOutcome::CustomerDictionaryError;
  return CheckOutcome::DictionaryError;
}

int outcomeMessage(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::FilesError: return 222;
    case CheckOutcome::DictionaryError: return 223;
    case CheckOutcome::CustomerDictionaryError: return 224;
    default: return 0;
  }
}

namespace dictcheck {
namespace {

using table::FieldDef;
using table::Table;

using text::lower;
using text::upper;

void eraseAll(std::string& s, const std::string& what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

void replaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
}

// How a table open in the walk ended.
enum class Open { Fine, Denied, TableFault, TableAndIndexFault };

// Access errors go to the handler, which retries them; a denial it saw counts even when a
// later try opened the table (the routine reads mnoaccess).
Open openForWalk(const std::string& path, std::unique_ptr<Table>& t, StatementGuard* guard) {
  if (guard) guard->set_flag("mnoaccess", 0);
  try {
    const bool ran = guardedOpen(guard, __LINE__, "USE " + path, [&] {
      try {
        t = Table::open(path, {});
      } catch (const XbaseError& e) {
        // A missing index file alone: the table is tested, and its tags then show as missing.
        if (e.code() != err::kStructuralIndexMissing) throw;
        t = Table::open(path, {.withoutIndex = true});
      }
    });
    if (!ran || (guard && guard->flag("mnoaccess").value_or(0))) return Open::Denied;
    return Open::Fine;
  } catch (const XbaseError& e) {
    switch (e.code()) {
      case err::kAccessDenied: return Open::Denied;
      case err::kIndexMismatch:
      case err::kTagNotFound: return Open::TableAndIndexFault;
      default: return Open::TableFault;
    }
  }
}

std::string tableFile(const std::string& dataDir, const std::string& name, const char* ext) {
  return table::resolvePath(dataDir + "/" + lower(name) + "." + ext);
}

// userflds: looked up and appended to while user fields are held to it.
class UserFields {
 public:
  UserFields(const std::string& dataDir, StatementGuard* guard)
      : path_(tableFile(dataDir, "userflds", "dbf")), guard_(guard) {}
  std::optional<DictRow> find(const std::string& dbf, const std::string& field) {
    for (const DictRow& r : rows())
      if (r.entry == "FIELD" && r.dbf == dbf && upper(r.field) == field) return r;
    return std::nullopt;
  }
  void append(const std::string& dbf, const FieldDef& f) {
    auto t = Table::open(path_, {.withoutIndex = true});
    guarded(guard_, __LINE__, "APPEND userflds", [&] {
      t->append({{t->fieldIndex("DBF_NAME"), Value::text(dbf)},
                 {t->fieldIndex("ENTRY_TYPE"), Value::text("FIELD")},
                 {t->fieldIndex("FIELD_NAME"), Value::text(f.name)},
                 {t->fieldIndex("FIELD_TYPE"), Value::text(std::string(1, f.type))},
                 {t->fieldIndex("FIELD_LEN"), Value::number(f.width)},
                 {t->fieldIndex("FIELD_DEC"), Value::number(f.decimals)}});
    });
    rows_.reset();
  }

 private:
  const std::vector<DictRow>& rows() {
    if (!rows_) rows_ = table::fileExists(path_) ? readDictionary(path_) : std::vector<DictRow>{};
    return *rows_;
  }
  std::string path_;
  StatementGuard* guard_;
  std::optional<std::vector<DictRow>> rows_;
};

enum class Diff { None, Type, Width, Decimals };

Diff differs(const FieldDef& f, char type, int len, int dec) {
  if (f.type != type) return Diff::Type;
  if (f.width != len && type != 'D' && type != 'M' && len <= 254) return Diff::Width;
  if (type == 'N' && f.decimals != dec) return Diff::Decimals;
  return Diff::None;
}

// A field row of the walk: 0 or its code.
int checkField(const DictRow& row, const std::vector<FieldDef>& fields, const WalkCodes& codes, UserFields& users,
               std::string& file) {
  const std::string name = upper(row.field);
  auto f = std::find_if(fields.begin(), fields.end(), [&](const FieldDef& d) { return upper(d.name) == name; });
  if (f == fields.end()) {
    file = row.dbf + " - field " + name + " is missing";
    return codes.field;
  }
  const char type = row.type.empty() ? ' ' : row.type[0];
  Diff d = differs(*f, type, row.len, row.dec);
  if (d == Diff::None) return 0;
  if (codes.userFields && name.find("USER") != std::string::npos) {
    std::optional<DictRow> u = users.find(row.dbf, name);
    if (!u) {
      if (f->type != 'M') users.append(row.dbf, *f);
      return 0;
    }
    const char utype = u->type.empty() ? ' ' : u->type[0];
    bool same = d == Diff::Type ? utype == f->type : d == Diff::Width ? u->len == f->width : u->dec == f->decimals;
    if (same) return 0;
  }
  switch (d) {
    case Diff::Type: file = row.dbf + " - type changed for field " + name; return codes.type;
    case Diff::Width: file = row.dbf + " - length changed for field " + name; return codes.width;
    default: file = row.dbf + " - decimal count changed for field " + name; return codes.decimals;
  }
}

int checkTag(const DictRow& row, const std::vector<table::TagDef>& tags, const WalkCodes& codes, std::string& file) {
  const std::string name = upper(row.tag);
  auto t = std::find_if(tags.begin(), tags.end(), [&](const table::TagDef& d) { return upper(d.name) == name; });
  if (t == tags.end()) {
    file = row.dbf + " - index tag " + name + " is missing";
    return codes.tag;
  }
  if (normalizedKey(row.key) == normalizedKey(t->keyExpr)) return 0;
  file = row.dbf + " - index expression changed for tag " + name;
  return codes.tagKey;
}

int tableFault(const std::string& dataDir, const std::string& name, const WalkCodes& codes, std::string& file) {
  if (!codes.namesFaultFile) {
    file = name + " memo file is read only/invalid";
    return codes.tableFault;
  }
  file = name + (table::fileExists(tableFile(dataDir, name, "fpt")) ? " memo file is corrupt/invalid"
                                                                     : " table file is corrupt/invalid");
  if (codes.messageTableFault == 0 || (name != "COMMMSG" && name != "CONTROLL")) return codes.tableFault;
  // The message and control tables hold nothing that must survive: a rebuild makes them anew.
  for (const char* t : {"commmsg", "controll"})
    if (std::string p = tableFile(dataDir, t, "dbf"); table::fileExists(p)) removeTableFiles(p);
  return codes.messageTableFault;
}

}  // namespace

std::vector<DictRow> readDictionary(const std::string& path, bool* hasEdeleted) {
  auto t = Table::open(path, {.readOnly = true, .withoutIndex = true});
  const int edeleted = t->fieldIndex("EDELETED");
  if (hasEdeleted) *hasEdeleted = edeleted >= 0;
  auto text = [&](const std::string& rec, const char* name) {
    int i = t->fieldIndex(name);
    return i < 0 ? std::string() : text::trim(t->value(rec, i).asText(), " \t");
  };
  auto number = [&](const std::string& rec, const char* name) {
    int i = t->fieldIndex(name);
    return i < 0 ? 0 : static_cast<int>(t->value(rec, i).asNumber());
  };
  std::vector<DictRow> rows;
  std::string rec;
  for (uint32_t r = 1, n = t->recordCount(); r <= n && t->read(r, rec); ++r) {
    if (Table::deleted(rec)) continue;
    DictRow row{.dbf = upper(text(rec, "DBF_NAME")),
                .entry = upper(text(rec, "ENTRY_TYPE")),
                .field = text(rec, "FIELD_NAME"),
                .type = upper(text(rec, "FIELD_TYPE")),
                .len = number(rec, "FIELD_LEN"),
                .dec = number(rec, "FIELD_DEC"),
                .tag = text(rec, "TAG_NAME"),
                .key = text(rec, "TAG_KEY"),
                .filter = text(rec, "TAG_FILTER"),
                .eversion = text(rec, "EVERSION"),
                .edeleted = edeleted >= 0 && t->value(rec, edeleted).asLogical(),
                .recno = r};
    rows.push_back(std::move(row));
  }
  return rows;
}

void sortForWalk(std::vector<DictRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const DictRow& a, const DictRow& b) {
    return std::tie(a.dbf, a.entry, a.field, a.tag) < std::tie(b.dbf, b.entry, b.field, b.tag);
  });
}

std::string normalizedKey(std::string key) {
  key = upper(std::move(key));
  eraseAll(key, " ");
  eraseAll(key, "ASCENDING");
  eraseAll(key, "DESCENDING");
  std::replace(key.begin(), key.end(), '"', '\'');
  replaceAll(key, "ALLT(", "ALLTRIM(");
  return key;
}

int walkStructure(const std::string& dataDir, const std::vector<DictRow>& rows, const WalkCodes& codes,
                  std::string& file, StatementGuard* guard) {
  UserFields users(dataDir, guard);
  std::string current;
  std::unique_ptr<Table> t;
  std::vector<FieldDef> fields;
  std::vector<table::TagDef> tags;
  for (const DictRow& row : rows) {
    if (row.dbf.empty()) continue;  // belongs to no table
    if (row.dbf != current) {
      current = row.dbf;
      t.reset();
      const std::string path = tableFile(dataDir, current, "dbf");
      if (!table::fileExists(path)) {
        file = current;
        return codes.missing;
      }
      switch (openForWalk(path, t, guard)) {
        case Open::Denied: file = current + " access denied may be in use"; return codes.denied;
        case Open::TableFault: return tableFault(dataDir, current, codes, file);
        case Open::TableAndIndexFault: file = current + " has a problem with its index file"; return codes.indexFault;
        case Open::Fine: break;
      }
      fields = t->fields();
      tags = t->tags();
    }
    int code = row.entry == "FIELD"   ? checkField(row, fields, codes, users, file)
               : row.entry == "INDEX" ? checkTag(row, tags, codes, file)
                                      : 0;
    if (code != 0) return code;
  }
  return 0;
}

std::vector<std::string> filesWith(const std::string& dataDir, const std::string& ext) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dataDir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    std::string x = e.path().extension().string();
    if (upper(x) == "." + ext) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string upperStem(const std::string& path) { return upper(table::fileStem(path)); }

void clearReadOnly(const std::string& path) {
  std::error_code ec;
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
}

bool removeTableFiles(const std::string& dbfPath) {
  // The exclusive-use lock keeps the files from going while another program works in them.
  int fd = ::open(dbfPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = false;
  try {
    held = table::tryLock(fd, table::kOpenSentinel, 1, table::LockKind::Write);
  } catch (const XbaseError&) {
  }
  if (held) {
    for (const char* ext : {"fpt", "cdx"})
      if (std::string p = table::siblingPath(dbfPath, ext); table::fileExists(p)) std::remove(p.c_str());
    std::remove(dbfPath.c_str());
  }
  ::close(fd);
  return held;
}

}  // namespace dictcheck

namespace {

using dictcheck::DictRow;
using table::Table;
namespace fs = std::filesystem;

class Check {
 public:
  Check(const InstverEnv& env, InstverFrame& frame) : env_(env), frame_(frame) {}
  int run(std::string& file);

 private:
  std::string path(const std::string& name) const { return table::resolvePath(env_.dataDir + "/" + name); }
  bool exists(const std::string& name) const { return table::fileExists(path(name)); }
  void step(const std::string& line, bool always = false) {
    if (logOn_ && (always || code_ == 0)) frame_.log(line);
  }
  void fail(int code, std::string text, int message = 0) {
    code_ = code;
    file_ = std::move(text);
    if (message) frame_.message(message);
  }
  bool inBuild(const std::string& what, const std::string& condition);
  std::vector<DictRow> dictionary(const std::string& name, bool* hasEdeleted = nullptr);
  void header();
  void fieldList();
  void waitingDictionary();
  void memoFiles();
  void readOnlyAndDropped();
  void keyTables();
  void otherKeyTables();
  bool readSnapshot();
  void recomputeFlags();
  void productionRecords();
  void droppedFtbl();

  const InstverEnv& env_;
  InstverFrame& frame_;
  int code_ = 0;
  std::string file_;
  bool logOn_ = false;
  FieldList stdfields_;
  // The snapshot, once read: its rows and whether it has edeleted.
  std::optional<std::vector<DictRow>> snapshot_;
  bool snapshotFlags_ = false;
  std::vector<std::string> unevaluable_;
};

bool Check::inBuild(const std::string& what, const std::string& condition) {
  if (const std::optional<bool> holds = version_condition(condition, env_.version)) return *holds;
  // A condition that says nothing must not drop a table: the row stays part of the build.
  if (std::find(unevaluable_.begin(), unevaluable_.end(), condition) == unevaluable_.end()) {
    unevaluable_.push_back(condition);
    frame_.log("Version condition of " + what + " cannot be evaluated, taken as true: " + condition);
  }
  return true;
}

// A dictionary's rows; a denied read is retried by the handler, and one it gave up on is
// thrown as the denial.
std::vector<DictRow> Check::dictionary(const std::string& name, bool* hasEdeleted) {
  std::vector<DictRow> rows;
  if (!guardedOpen(env_.guard, __LINE__, "SELECT " + name,
                   [&] { rows = dictcheck::readDictionary(path(name), hasEdeleted); }))
    throw XbaseError(err::kAccessDenied, path(name), "Access to " + path(name) + " is denied");
  return rows;
}

void Check::header() {
  std::tm t = frame_.now();
  char when[64];
  std::snprintf(when, sizeof when, "%02d/%02d/%04d at %02d:%02d:%02d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec);
  const BuildVersion& v = env_.version;
  frame_.log(std::string("Date of version 4.xx install check = ") + when);
  frame_.log("STD Ver " + v.mstdver + ", Cust Ver " + v.mcver + ", Var. Ver " + v.mvarver + ", EXE Date " +
             v.mstddate);
  frame_.log("User ID: " + env_.identity);
}

// Step 1: the dictionary's field list.
void Check::fieldList() {
  step("1) Getting STD_WIN data ", true);
  const bool dbf = exists("std_win.dbf");
  if (dbf && !exists("std_win.fpt")) return fail(-9, "STD_WIN memo file is missing");
  if (!dbf) return fail(-64, "STD_WIN table was not found", 505);
  bool flags = false;
  std::vector<DictRow> rows;
  try {
    rows = dictionary("std_win.dbf", &flags);
  } catch (const XbaseError&) {
    return fail(-62, "STD_WIN memo file is read only/invalid", 304);
  }
  if (!flags) return fail(-61, "STD_WIN table is invalid", 502);
  for (const DictRow& r : rows)
    if (r.entry == "FIELD" && !r.dbf.empty() && !r.edeleted) stdfields_.emplace(r.dbf, text::upper(r.field));
}

// Step 2: a dictionary waiting to be installed.
void Check::waitingDictionary() {
  step("2) Opening STD_WIN_NEW table ");
  if (code_ != 0 || !exists("std_win_new.dbf") || !exists("std_win_new.fpt")) return;
  uint32_t count = 0;
  try {
    count = Table::open(path("std_win_new.dbf"), {.readOnly = true, .withoutIndex = true})->recordCount();
  } catch (const XbaseError&) {
    return fail(-97, "Std_win_new not a table");
  }
  if (count > 0) return fail(99, "Std_win_new files exists");
  dictcheck::removeTableFiles(path("std_win_new.dbf"));
}

// Step 3, part 1: tables the snapshot gives memo fields must have their memo file.
void Check::memoFiles() {
  if (!exists("std_old.dbf")) return;
  std::set<std::string> memoTables;
  try {
    bool flags = false;
    for (const DictRow& r : dictionary("std_old.dbf", &flags))
      if (r.type == "M" && !(flags && r.edeleted)) memoTables.insert(r.dbf);
  } catch (const XbaseError&) {
    return;  // an unreadable snapshot shows as a difference later
  }
  for (const std::string& dbf : dictcheck::filesWith(env_.dataDir, "DBF")) {
    const std::string stem = dictcheck::upperStem(dbf);
    if (memoTables.count(stem) && !table::fileExists(table::siblingPath(dbf, "fpt")))
      return fail(-98, "Missing memo file is " + stem + ".FPT");
  }
}

// Step 3, part 2: read-only attributes, and tables that do not belong to this build.
void Check::readOnlyAndDropped() {
  std::map<std::string, std::string> tables;  // name -> its version condition
  try {
    for (const DictRow& r : dictionary("std_win.dbf"))
      if (r.entry == "TABLE" && !r.dbf.empty()) tables.emplace(r.dbf, r.eversion);
  } catch (const XbaseError&) {
    return fail(-66, "Could not create temporary files table", 506);
  }
  std::vector<std::string> dbfs = dictcheck::filesWith(env_.dataDir, "DBF");
  for (const std::string& dbf : dbfs) {
    auto t = tables.find(dictcheck::upperStem(dbf));
    if (t == tables.end()) continue;
    dictcheck::clearReadOnly(dbf);
    if (inBuild(t->first, t->second)) continue;
    if (!dictcheck::removeTableFiles(dbf)) frame_.log(t->first + " is not part of this build but is in use; not deleted");
  }
  if (dbfs.empty()) return fail(-87, "No tables were found in folder " + env_.dataDir, 507);
  struct Kind {
    const char* ext;
    int code, message;
    const char* text;
  };
  for (const Kind& k : {Kind{"FPT", -88, 508, "No memo files were found in folder "},
                        Kind{"CDX", -89, 509, "No index files were found in folder "}}) {
    if (code_ != 0) return;
    std::vector<std::string> files = dictcheck::filesWith(env_.dataDir, k.ext);
    for (const std::string& f : files)
      if (tables.count(dictcheck::upperStem(f))) dictcheck::clearReadOnly(f);
    if (files.empty()) fail(k.code, k.text + env_.dataDir, k.message);
  }
}

// Steps 4 to 21.
void Check::keyTables() {
  static const char* const kSteps[][2] = {
      {"4) Checking SCHEDULE table ", "SCHEDULE"},   {"5) Checking ITEMS table ", "ITEMS"},
      {"6) Checking BUNDLES table ", "BUNDLES"},     {"7) Checking POLL table ", "POLL"},
      {"8) Checking KORDERS table ", "KORDERS"},     {"9) Checking KITEMS table ", "KITEMS"},
      {"10) Checking KBUNDLES table ", "KBUNDLES"},  {"11) Checking DELAY table ", "DELAY"},
      {"12) Checking SCRCODE table ", "SCRCODE"},    {"13) Checking PUNCHES table ", "PUNCHES"},
      {"14) Checking OPERATIO table ", "OPERATIO"},  {"15) Checking DEFPRINT table ", "DEFPRINT"},
      {"16) Checking COILS table ", "COILS"},        {"16) Checking MACHINE table ", "MACHINE"},
      {"17) Checking TOOL_DEF table ", "TOOL_DEF"},  {"18) Checking EXPTFILE table ", "EXPTFILE"},
      {"19) Checking WEBEXPORT table ", "WEBEXPORT"}};
  for (const auto& s : kSteps) {
    if (code_ != 0) return;
    step(s[0]);
    if (env_.keyTable) code_ = env_.keyTable(s[1], stdfields_, file_);
  }
  step("20) Checking USERTBL table ");
  step("21) Checking COMMMSG table ");
}

bool Check::readSnapshot() {
  if (snapshot_) return true;
  try {
    snapshot_ = dictionary("std_old.dbf", &snapshotFlags_);
  } catch (const XbaseError&) {
    return false;
  }
  if (snapshotFlags_) recomputeFlags();
  return true;
}

// edeleted of every dictionary row from its version condition, written back where it changes.
void Check::recomputeFlags() {
  try {
    auto t = Table::open(path("std_win.dbf"), {.withoutIndex = true});
    const int col = t->fieldIndex("EDELETED");
    if (col < 0) return;
    for (const DictRow& r : dictionary("std_win.dbf")) {
      bool out = !inBuild(r.dbf + (r.field.empty() ? "" : "." + r.field), r.eversion);
      if (out != r.edeleted)
        guarded(env_.guard, __LINE__, "REPLACE edeleted", [&] { t->replace(r.recno, {{col, Value::logical(out)}}); });
    }
  } catch (const XbaseError& e) {
    frame_.log(std::string("STD_WIN version flags not written: ") + e.what());
  }
}

// Rows of both sides in the compared form: the dictionary's (after the flags), the snapshot's.
std::pair<std::vector<DictRow>, std::vector<DictRow>> comparedRows(const std::vector<DictRow>& dict,
                                                                   const std::vector<DictRow>& old, bool oldFlags,
                                                                   const std::string& only) {
  std::pair<std::vector<DictRow>, std::vector<DictRow>> out;
  for (const DictRow& r : dict)
    if ((!oldFlags || !r.edeleted) && (only.empty() || r.dbf == only)) out.first.push_back(r);
  for (const DictRow& r : old)
    if ((!oldFlags || !r.edeleted) && (only.empty() || r.dbf == only)) out.second.push_back(r);
  dictcheck::sortForWalk(out.first);
  dictcheck::sortForWalk(out.second);
  return out;
}

// Step 22.
void Check::otherKeyTables() {
  step("22) Checking other key tables and checking for structure changes");
  if (code_ != 0) return;
  static const std::pair<const char*, int> kRequired[] = {
      {"usertbl", 50},  {"commmsg", 67}, {"captions", 69}, {"group", 51},    {"scrgroup", 52},
      {"wrkgroup", 53}, {"userflds", 54}, {"lblprint", 55}, {"proclog", 56},  {"stdrepts", 57},
      {"opermesg", 58}, {"custinfo", 59}, {"shipinfo", 60}, {"securtbl", 61}, {"mesglog", 62}};
  for (const auto& [name, code] : kRequired)
    if (!exists(std::string(name) + ".dbf")) return fail(code, text::upper(name));
  if (!exists("std_old.dbf")) return fail(80, "STD_OLD");
  if (!readSnapshot()) return fail(90, "STD_WIN and STD_OLD files are different");
  std::vector<DictRow> dict;
  try {
    dict = dictionary("std_win.dbf");
  } catch (const XbaseError&) {
    return fail(-62, "STD_WIN memo file is read only/invalid", 304);
  }
  auto [mine, old] = comparedRows(dict, *snapshot_, snapshotFlags_, "");
  if (mine != old) return fail(90, "STD_WIN and STD_OLD files are different");
  const dictcheck::WalkCodes codes{.missing = 91, .denied = -86, .tableFault = -85, .indexFault = 86,
                                   .type = 92, .width = 93, .decimals = 94, .field = 95, .tagKey = 96, .tag = 97,
                                   .userFields = true, .namesFaultFile = true, .messageTableFault = 98};
  code_ = dictcheck::walkStructure(env_.dataDir, mine, codes, file_, env_.guard);
}

// Step 23: a changed production-record layout marks every datelist row for a new format check.
void Check::productionRecords() {
  step("23) Checking for PRODUCTI table changes ");
  if (!exists("std_old.dbf") || !exists("datelist.dbf") || !readSnapshot()) return;
  std::vector<DictRow> dict;
  try {
    dict = dictionary("std_win.dbf");
  } catch (const XbaseError&) {
    return;
  }
  auto [mine, old] = comparedRows(dict, *snapshot_, snapshotFlags_, "PRODUCTI");
  if (mine == old) return;
  const std::string datelist = path("datelist.dbf");
  std::unique_ptr<Table> t;
  StatementGuard* guard = env_.guard;
  if (guard) guard->set_flag("mnoaccess", 0);
  try {
    const bool ran = guardedOpen(guard, __LINE__, "USE datelist EXCLUSIVE",
                                 [&] { t = Table::open(datelist, {.exclusive = true, .withoutIndex = true}); });
    if (!ran || (guard && guard->flag("mnoaccess").value_or(0))) {
      t.reset();
      return fail(-86, "DATELIST access denied may be in use");
    }
  } catch (const XbaseError& e) {
    if (e.code() == err::kAccessDenied) fail(-86, "DATELIST access denied may be in use");
    return;  // a damaged table is the rebuild's to mend
  }
  if (t->fieldIndex("FORMATOK") < 0) {
    // The engine has no ADD COLUMN: the dictionary's conversion brings the column in.
    t.reset();
    try {
      makeDbfs("STD_WIN", "DATELIST", "", {.dataDir = env_.dataDir});
      t = Table::open(datelist, {.exclusive = true, .withoutIndex = true});
    } catch (const XbaseError& e) {
      frame_.log(std::string("DATELIST column FORMATOK not added: ") + e.what());
      return;
    }
  }
  if (std::string bak = table::siblingPath(datelist, "bak"); table::fileExists(bak)) std::remove(bak.c_str());
  const int col = t->fieldIndex("FORMATOK");
  if (col < 0) {
    frame_.log("DATELIST has no column FORMATOK in the dictionary");
    return;
  }
  for (uint32_t r = 1, n = t->recordCount(); r <= n; ++r) t->replace(r, {{col, Value::logical(false)}});
}

// Step 24: FTBL tables the snapshot had and this dictionary dropped.
void Check::droppedFtbl() {
  step("24) Deleting FTBL files ");
  if (!exists("std_old.dbf") || !readSnapshot()) return;
  std::vector<std::string> ftbl;
  for (const std::string& f : dictcheck::filesWith(env_.dataDir, "DBF"))
    if (dictcheck::upperStem(f).starts_with("FTBL")) ftbl.push_back(f);
  if (ftbl.empty()) return;
  auto hasFtbl = [](const std::vector<DictRow>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const DictRow& r) {
      return r.entry == "TABLE" && r.dbf.find("FTBL") != std::string::npos;
    });
  };
  std::vector<DictRow> dict;
  try {
    dict = dictionary("std_win.dbf");
  } catch (const XbaseError&) {
    return;
  }
  if (!hasFtbl(*snapshot_) || hasFtbl(dict)) return;
  for (const std::string& f : ftbl)
    if (!dictcheck::removeTableFiles(f)) frame_.log(dictcheck::upperStem(f) + " is in use; not deleted");
}

int Check::run(std::string& file) {
  frame_.progress(501);
  if (std::string log = path("Error.txt"); table::fileExists(log)) dictcheck::clearReadOnly(log);
  logOn_ = frame_.stepLogOn();
  if (logOn_) header();
  fieldList();
  waitingDictionary();
  step("3) Checking for missing and readonly files ", true);
  if (code_ == 0) {
    memoFiles();
    readOnlyAndDropped();  // also after a missing memo file
  }
  keyTables();
  otherKeyTables();
  if (exists("std_win.dbf")) {
    productionRecords();
    droppedFtbl();
  }
  if (logOn_) {
    frame_.log(std::string(20, '-'));
    frame_.log(" ");
  }
  frame_.stepLogOff();
  frame_.progressDone();
  file = file_;
  return code_;
}

}  // namespace

int instver4(const InstverEnv& env, std::string& file) {
  InstverFrame none;
  Check check(env, env.frame ? *env.frame : none);
  return check.run(file);
}

}  // namespace vy::settings
