/*
 * Packs the tables the dictionary lists and then clears out old files around them. Packer::run
 * leads the way: it reads the list from std_win, takes each table exclusively, marks rows that
 * have lost their purpose, and packs only if some row is marked. The export queue, the log entry,
 * temporary files, daily logs, the drawing log and import copies follow. A table that cannot be
 * held or packed is passed over and the run goes on; only an unreadable dictionary ends it early,
 * with false and without the clean-up. The counts of packed and failed tables gathered on the way
 * decide what the log says.
 */
#include "settings/packdbf.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include "platform/expr/error.h"
#include "platform/table/files.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "settings/settings.h"

namespace vy::settings {
namespace {

using table::Table;

constexpr size_t kErrorRowsLimit = 2000;  // the error table is cut once it holds this many
constexpr size_t kErrorRowsKept = 1000;
// A folder with more files of one kind than this is not purged of that kind.
constexpr size_t kTempFilesLimit = 1000;
constexpr size_t kImportFilesLimit = 65000;
// Caps the deletions for one extension in one run; the remaining files wait for the next.
constexpr int kImportDeletesPerPattern = 250;
// Age limit of the daily logs, and the fallback for import copies when their setting is unusable.
constexpr int kLogDays = 15;
constexpr off_t kDrawingLogLimit = 1'000'000;  // bytes of DXFConvert.txt

using text::lower;
using text::trim;
using text::upper;

// Just the last two digits: 7 gives "07" and 123 gives "23".
std::string twoDigits(int n) { return std::string(1, char('0' + n / 10 % 10)) + char('0' + n % 10); }

// Month first, as in "03/09/2024"; this is also the form in which LastPackDate is stored.
std::string dateText(Date d) {
  int y, m, dd;
  d.toYmd(y, m, dd);
  return twoDigits(m) + "/" + twoDigits(dd) + "/" + std::to_string(y);
}

// Takes milliseconds since midnight and drops the fraction: 3723500 gives "01:02:03".
std::string timeText(int ms) {
  int s = ms / 1000;
  return twoDigits(s / 3600) + ":" + twoDigits(s / 60 % 60) + ":" + twoDigits(s % 60);
}

// Right-aligned to three places so that the counts line up in the log; a larger number takes the
// room it needs.
std::string count3(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%3d", n);
  return buf;
}

// Does one whole run. The environment and host are kept by reference, and the constructor
// dereferences env.host, so the host must be set.
class Packer {
 public:
  explicit Packer(const PackEnv& env)
      : env_(env), dir_(env.dataDir.empty() ? "." : env.dataDir), ini_(dir_ + "/vywin.ini"), host_(*env.host) {}

  // False means only that the table list could not be read. Without a std_win file the packing is
  // left out, but the clean-up still runs and the result is true.
  bool run() {
    std::string dict = table::resolvePath(dir_ + "/std_win.dbf");
    if (table::fileExists(dict)) {
      std::vector<std::string> names;
      if (!readTableList(dict, names)) {
        host_.message(304, {});
        return false;
      }
      // The progress window appears only for two or more tables. Its total counts the names in the
      // list, including tables that packTable then passes over.
      bool shown = names.size() > 1;
      if (shown) host_.progressBegin(1201, {}, static_cast<int>(names.size()));
      for (const std::string& name : names) {
        if (shown) host_.progressStep(1215, {name});
        packTable(name);
      }
      // The queue's own pack is not added to packed_, so it does not bring about a log entry by
      // itself.
      cleanExportQueue();
      if (shown) host_.progressEnd();
      // LastPackDate is set in the log block, so it moves on only when at least one table was
      // really packed.
      if (packed_ > 0) writeLogBlock();
    }
    if (table::fileExists(table::resolvePath(dir_ + "/Error.txt"))) host_.trimLog();
    if (!env_.tempDir.empty()) purgeTempFiles();
    purgeDailyLogs();
    rotateDrawingLog();
    if (setting("SaveImportFiles", "F") == "T" && !env_.tempDir.empty()) purgeImportCopies();
    return true;
  }

 private:
  std::string setting(const char* key, const char* def) { return ini_.get("VyCommon", key, def, ini_.cINIFile); }

  // Compares file names and not aliases, since the caller may have opened the table under another
  // alias. `name` must be upper-case.
  bool openInCaller(const std::string& name) {
    if (!env_.callerSession) return false;
    for (table::WorkArea* a : env_.callerSession->areas())
      if (upper(table::fileStem(a->table().path())) == name) return true;
    return false;
  }

  // The dictionary's applied "TABLE" rows, distinct and in order; std_win is closed after.
  bool readTableList(const std::string& dict, std::vector<std::string>& names) {
    if (env_.callerSession) {
      // Aliases are gathered first and closed afterwards, because closing changes the list of
      // areas being walked.
      std::vector<std::string> aliases;
      for (table::WorkArea* a : env_.callerSession->areas())
        if (upper(table::fileStem(a->table().path())) == "STD_WIN") aliases.push_back(a->alias());
      for (const std::string& a : aliases) env_.callerSession->close(a);
    }
    std::set<std::string> found;
    try {
      auto t = Table::open(dict, {.readOnly = true, .withoutIndex = true});
      int entry = t->fieldIndex("ENTRY_TYPE"), name = t->fieldIndex("DBF_NAME"), edeleted = t->fieldIndex("EDELETED");
      // A dictionary without these columns is treated like one that cannot be read.
      if (entry < 0 || name < 0) return false;
      std::string rec;
      for (uint32_t r = 1, n = t->recordCount(); r <= n && t->read(r, rec); ++r) {
        if (Table::deleted(rec) || upper(trim(t->value(rec, entry).asText())) != "TABLE") continue;
        // Tables flagged as not belonging to this build are left out; without the column, no table
        // is left out on that ground.
        if (edeleted >= 0 && t->value(rec, edeleted).asLogical()) continue;
        std::string n2 = upper(trim(t->value(rec, name).asText()));
        if (!n2.empty()) found.insert(n2);
      }
    } catch (const XbaseError&) {
      return false;
    }
    names.assign(found.begin(), found.end());
    return true;
  }

  std::string tablePath(const std::string& name) { return table::resolvePath(dir_ + "/" + lower(name) + ".dbf"); }

  // Held exclusively before anything is changed; a missing structural index is no reason
  // to pass the table over, a damaged one is (the pack would leave it behind).
  std::unique_ptr<Table> openExclusive(const std::string& path) {
    if (!table::fileExists(path)) return nullptr;
    try {
      return Table::open(path, {.exclusive = true});
    } catch (const XbaseError& e) {
      // Only the missing-index error 1707 earns a second try without the index; after another
      // error, such as a table held elsewhere, the caller gets null.
      if (e.code() != 1707) return nullptr;
    }
    try {
      return Table::open(path, {.exclusive = true, .withoutIndex = true});
    } catch (const XbaseError&) {
      return nullptr;
    }
  }

  // The keys present in a table, deletion-marked rows included; nothing when it will not open.
  std::optional<std::set<std::string>> keysOf(const std::string& name, const char* field) {
    // "No answer" and "no keys" must stay apart: without an answer the dependent rows are left
    // alone, whereas an empty set makes each of them an orphan.
    try {
      auto t = Table::open(tablePath(name), {.readOnly = true, .withoutIndex = true});
      int i = t->fieldIndex(field);
      if (i < 0) return std::nullopt;
      std::set<std::string> keys;
      std::string rec;
      // As marked owner rows still count, the order of the list matters. ITEMS comes before
      // SCHEDULE, so the items of an order deleted today stay in this run and go in the next, once
      // SCHEDULE has been packed. PARTS comes before PUNCHES, so there one run can do both.
      for (uint32_t r = 1, n = t->recordCount(); r <= n && t->read(r, rec); ++r) keys.insert(keyText(t->value(rec, i)));
      return keys;
    } catch (const XbaseError&) {
      return std::nullopt;
    }
  }

  // Brings keys from two tables to one form. Numbers get six decimals, so 12 matches whatever the
  // width or decimals of its column; texts lose their padding but keep their case.
  static std::string keyText(const Value& v) {
    if (v.isNumber()) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.6f", v.asNumber());
      return buf;
    }
    return trim(v.asText());
  }

  // Only marks the rows; the pack in packTable removes them. A table without the field is left as
  // it is.
  static void deleteOrphans(Table& t, const char* field, const std::set<std::string>& keys) {
    int i = t.fieldIndex(field);
    if (i < 0) return;
    std::string rec;
    for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r)
      if (!Table::deleted(rec) && !keys.count(keyText(t.value(rec, i)))) t.setDeleted(r, true);
  }

  // Picks the clean-up by parts of the table name, and the first match wins. ITEMS and BUNDLES
  // must start the name, so KITEMS and KBUNDLES are not held against SCHEDULE; the other words may
  // stand anywhere in it.
  void cleanUp(const std::string& name, Table& t) {
    auto orphans = [&](const char* owner, const char* field) {
      if (auto keys = keysOf(owner, field)) deleteOrphans(t, field, *keys);
    };
    std::string rec;
    if (name.starts_with("ITEMS")) {
      orphans("SCHEDULE", "ORDID");
    } else if (name.starts_with("BUNDLES")) {
      orphans("SCHEDULE", "ORDID");
    } else if (name.find("PUNCHES") != std::string::npos) {
      orphans("PARTS", "PART_NUM");
    } else if (name.find("ERROR") != std::string::npos) {
      // The rows nearest the start of the file go, leaving the last 1000 by record number: with
      // 2500 rows, 1 to 1500 are marked; with 1999, none. Rows already marked count towards the
      // total.
      uint32_t n = t.recordCount();
      if (n >= kErrorRowsLimit)
        for (uint32_t r = 1; r <= n - kErrorRowsKept && t.read(r, rec); ++r)
          if (!Table::deleted(rec)) t.setDeleted(r, true);
    } else if (name.find("MACHINE") != std::string::npos) {
      // Machine rows with both a blank pcode and machine 0 are marked; having just one of the two
      // filled keeps the row.
      int pcode = t.fieldIndex("PCODE"), machine = t.fieldIndex("MACHINE");
      if (pcode < 0 || machine < 0) return;
      for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r)
        if (!Table::deleted(rec) && trim(t.value(rec, pcode).asText()).empty() && t.value(rec, machine).asNumber() == 0)
          t.setDeleted(r, true);
    }
  }

  // Stops at the first marked row. It spares a table with nothing to remove the rewriting a pack
  // brings.
  static bool anyDeleted(Table& t) {
    std::string rec;
    for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r)
      if (Table::deleted(rec)) return true;
    return false;
  }

  void packTable(const std::string& name) {
    static const std::set<std::string> kNeverPacked = {"POLL", "STD_WIN", "USERFLDS", "STATIONS"};
    // Besides the four fixed names, a table the caller has open is passed over, and the caller's
    // work area stays as it was.
    if (kNeverPacked.count(name) || openInCaller(name)) return;
    auto t = openExclusive(tablePath(name));
    // A table that is missing or cannot be held counts neither as packed nor as failed.
    if (!t) return;
    try {
      // Must come before anyDeleted, which would otherwise miss the rows marked here and leave
      // them for a later run.
      cleanUp(name, *t);
      if (!anyDeleted(*t)) return;
      t->pack();
      ++packed_;
    } catch (const XbaseError& e) {
      // An error in the clean-up counts as a failure just like one in the pack. A full disk is
      // also reported to the host, but the next table is still tried.
      ++failed_;
      if (e.code() == vy::err::kDiskFull) host_.diskFull(e.what());
    }
  }

  // Rows every active consumer has sent ("C") go; the queue is packed whenever it is held.
  void cleanExportQueue() {
    std::string path = tablePath("EXPTFILE");
    struct Term {
      const char* key;
      const char* field;
      bool blankSent;  // a blank status counts as sent too
    };
    // With ExportSQLServer and WebSQLServer on, a row with SQLSTATUS "C" and a blank WEBSTATUS
    // goes, while one with a blank SQLSTATUS and WEBSTATUS "C" stays.
    static const Term kTerms[] = {{"ExportSQLServer", "SQLSTATUS", false},
                                  {"WebSQLServer", "WEBSTATUS", true},
                                  {"WebSQLTransmit", "QELSTATUS", true}};
    std::vector<const Term*> on;
    for (const Term& term : kTerms)
      if (setting(term.key, "F") == "T") on.push_back(&term);
    // The test for an empty list is essential: with no consumer switched on, the all_of below
    // would be true for each row and empty the queue.
    if (on.empty() || !table::fileExists(path)) return;
    auto t = openExclusive(path);
    if (!t) return;
    try {
      std::string rec;
      for (uint32_t r = 1, n = t->recordCount(); r <= n && t->read(r, rec); ++r) {
        if (Table::deleted(rec)) continue;
        bool sent = std::all_of(on.begin(), on.end(), [&](const Term* term) {
          int i = t->fieldIndex(term->field);
          if (i < 0) return false;  // a queue without the column keeps its rows
          std::string s = upper(trim(t->value(rec, i).asText()));
          return s == "C" || (term->blankSent && s.empty());
        });
        // Marked one by one under the exclusive hold; the pack after the loop removes them
        // together.
        if (sent) t->setDeleted(r, true);
      }
      t->pack();
    } catch (const XbaseError& e) {
      // the queue stays as it is until the next pack
      if (e.code() == vy::err::kDiskFull) host_.diskFull(e.what());
    }
  }

  // Called only when packed_ is above 0. The line on failures is left out when there were none; if
  // there were some, a message follows the log entry.
  void writeLogBlock() {
    std::vector<std::string> lines;
    if (!env_.programLine.empty()) lines.push_back(env_.programLine);
    std::string today = dateText(Date{env_.now.jd});
    lines.push_back("Date tables were packed = " + today + " at " + timeText(env_.now.ms));
    lines.push_back(env_.versionLine);
    lines.push_back("User ID: " + env_.userId);
    lines.push_back("Number of tables packed: " + count3(packed_));
    if (failed_ > 0) lines.push_back("Number of tables not packed due to errors: " + count3(failed_));
    lines.push_back(std::string(20, '-'));
    lines.push_back(" ");
    host_.appendLog(lines);
    if (failed_ > 0) host_.message(1223, {});
    ini_.set("VyCommon", "LastPackDate", Value::text(today), ini_.cINIFile);
  }

  // `day` is a day number in local time, so subtracting it from today's number gives the age in
  // calendar days.
  struct File {
    std::string name, path;
    int32_t day = 0;  // of the last change
  };

  // Files of `folder` named prefix*.ext, without regard to case, sorted by name.
  std::vector<File> matching(const std::string& folder, const std::string& prefix, const std::string& ext,
                             bool digitsOnly) {
    // `prefix` must be given in upper case and `ext` in lower case without a dot, since only the
    // file's own name is converted. The error code keeps a folder that cannot be opened from
    // throwing; the result is then empty.
    std::vector<File> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
      std::string name = e.path().filename().string();
      std::string stem = e.path().stem().string(), x = e.path().extension().string();
      if (lower(x) != "." + ext || upper(stem.substr(0, prefix.size())) != prefix) continue;
      std::string rest = stem.substr(prefix.size());
      // With digitsOnly and prefix "D", "D0421.tmp" is taken, while "D.tmp" and "Data.tmp" are
      // not.
      if (digitsOnly && (rest.empty() || !std::all_of(rest.begin(), rest.end(), ::isdigit))) continue;
      struct stat st {};
      // lstat looks at the entry itself, so a symbolic link is not a regular file here and is left
      // out along with folders.
      if (::lstat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::tm tm{};
      ::localtime_r(&st.st_mtime, &tm);
      out.push_back({name, e.path().string(), Date::fromYmd(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday).jd});
    }
    std::sort(out.begin(), out.end(), [](const File& a, const File& b) { return a.name < b.name; });
    return out;
  }

  // Deletes the file with the same stem and another extension, if there is one: for D0421.tmp and
  // "fpt" that is D0421.fpt.
  static void removeSibling(const std::string& path, const char* ext) {
    std::filesystem::path p(path);
    std::string sibling = table::resolvePath((p.parent_path() / p.stem()).string() + "." + ext);
    if (table::fileExists(sibling)) ::unlink(sibling.c_str());
  }

  // Only the names the suite's temporary-name maker gives (D and digits), only in the
  // suite's own folder; a table file is deleted only when it could be had exclusively.
  void purgeTempFiles() {
    struct Kind {
      const char* ext;
      int title, perFile, tooMany;
      bool table;
    };
    // tmp comes first and takes its companion files along, so the later kinds find what was left
    // without one. A tooMany of 0 means an overfull kind is skipped without a message.
    static const Kind kKinds[] = {{"tmp", 1202, 1203, 1214, true},  {"fpt", 1204, 1205, 0, false},
                                  {"cdx", 1206, 1207, 0, false},    {"bak", 1208, 1209, 0, false},
                                  {"tbk", 1210, 1211, 0, false},    {"frx", 1216, 1217, 0, true}};
    for (const Kind& k : kKinds) {
      // Listed anew for each kind, so files already removed as companions do not turn up again.
      std::vector<File> files = matching(env_.tempDir, "D", k.ext, true);
      if (files.empty()) continue;
      if (files.size() > kTempFilesLimit) {
        if (k.tooMany) host_.message(k.tooMany, {env_.tempDir});
        continue;
      }
      bool shown = files.size() > 1;
      if (shown) host_.progressBegin(k.title, {}, static_cast<int>(files.size()));
      for (const File& f : files) {
        if (shown) host_.progressStep(k.perFile, {f.name});
        if (k.table) {
          try {
            // The open is just a test and the table is dropped at once. Opening without the index
            // lets a leftover through whose CDX is missing.
            Table::open(f.path, {.exclusive = true, .withoutIndex = true});
          } catch (const XbaseError&) {
            continue;  // in use, or not a table: left alone
          }
          for (const char* ext : {"fpt", "cdx", "bak", "tbk", "frt"}) removeSibling(f.path, ext);
        } else {
          removeSibling(f.path, "tbk");
        }
        ::unlink(f.path.c_str());
      }
      if (shown) host_.progressEnd();
    }
  }

  // Works on LOG*.dbf in the HISTORY folder, with anything allowed after the prefix. A log changed
  // 15 days ago stays; at 16 days it goes.
  void purgeDailyLogs() {
    std::string history = table::resolvePath(dir_ + "/HISTORY");
    std::vector<File> files = matching(history, "LOG", "dbf", false);
    if (files.empty()) return;
    bool shown = files.size() > 1;
    if (shown) host_.progressBegin(1219, {}, static_cast<int>(files.size()));
    for (const File& f : files)
      if (env_.now.jd - f.day > kLogDays) {
        if (shown) host_.progressStep(1220, {f.name});
        ::unlink(f.path.c_str());
      }
    if (shown) host_.progressEnd();
  }

  // The drawing conversion's log only grows: past its limit it becomes DXFConvert.old (an
  // older one goes) and the next run starts a new one.
  void rotateDrawingLog() {
    const std::string log = table::resolvePath(dir_ + "/DXFConvert.txt");
    struct stat st {};
    // A missing log and one of exactly 1000000 bytes are both left alone.
    if (::stat(log.c_str(), &st) != 0 || st.st_size <= kDrawingLogLimit) return;
    const std::string old = table::resolvePath(dir_ + "/DXFConvert.old");
    ::unlink(old.c_str());
    ::rename(log.c_str(), old.c_str());
  }

  // Clears D*.<ext> copies from the temporary folder for nine extensions; the word beside each
  // extension is used only in messages.
  void purgeImportCopies() {
    static const std::pair<const char*, const char*> kKinds[] = {
        {"ord", "ORDERIN"},    {"bnd", "BUNDLEIN"}, {"coi", "COILIN"},     {"cus", "CUSTOMER"}, {"mat", "MATERIALIN"},
        {"prt", "PARTIN"},     {"pcd", "PCODEIN"},  {"alt", "XML IMPORT"}, {"err", "ERROR"}};
    std::string text = setting("SaveImportDays", "15");
    char* end = nullptr;
    long days = std::strtol(text.c_str(), &end, 10);
    // A text that does not start with a number, or a negative one, falls back to 15 days. "30"
    // gives 30, and "0" is accepted: copies last changed before today may then go.
    if (end == text.c_str() || days < 0) days = kLogDays;
    for (const auto& [ext, kind] : kKinds) {
      std::vector<File> files = matching(env_.tempDir, "D", ext, false);
      if (files.empty()) continue;
      // Too many files of one kind: the host is told and the kind is skipped, while the other
      // kinds still get their turn.
      if (files.size() > kImportFilesLimit) {
        host_.message(1224, {kind, env_.tempDir});
        continue;
      }
      bool shown = files.size() > 1;
      if (shown) host_.progressBegin(1221, {kind}, static_cast<int>(files.size()));
      int deleted = 0;
      for (const File& f : files) {
        if (env_.now.jd - f.day <= days) continue;
        if (shown) host_.progressStep(1222, {kind, f.name});
        // Only successful deletions count towards the 250, so files that cannot be removed do not
        // use up the allowance. The files come in name order, and the ones left over are taken in
        // later runs.
        if (::unlink(f.path.c_str()) == 0 && ++deleted == kImportDeletesPerPattern) break;
      }
      if (shown) host_.progressEnd();
    }
  }

  const PackEnv& env_;
  std::string dir_;
  cinifile ini_;
  PackHost& host_;
  // Raised only in packTable and read when the log entry is written; a table raises at most one of
  // them.
  int packed_ = 0, failed_ = 0;
};

}  // namespace

bool packdbf(const PackEnv& env) { return Packer(env).run(); }

}  // namespace vy::settings
