/*
 * Checks the headers of the dictionary's tables and of the history files, and logs each fault
 * found. `CheckHeader` takes the guards in turn, binds the library through `HeaderProbe`, builds
 * the file lists and hands them to `Checker`. A header is judged first by the library and, when
 * that passes it, by `count_check`; a dictionary table that passes both also has its index
 * compared and, if need be, made anew. The findings collect in one `HeaderCounts`, which `summary`
 * turns into a message once the lock is released.
 */
#include "maintenance/headercheck.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "frame/folder.h"
#include "frame/prompt.h"
#include "maintenance/guards.h"
#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "settings/datadict.h"

namespace vy::maintenance {

namespace {

using table::Table;
using text::trim;
using text::upper;

// The error-code form does not throw: a path that cannot be looked at counts as absent.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// A file in the data folder under any case of its name.
std::string in_folder(const std::string& datadir, const std::string& name) { return frame::resolve(datadir, name); }

// "TABLE" rows of a dictionary file that are in force.
void add_tables(const std::string& path, std::set<std::string>& names) {
  // Rows are read in record order, so the dictionary's own index is left out of the opening.
  auto t = Table::open(path, {.readOnly = true, .withoutIndex = true});
  const int name = t->fieldIndex("DBF_NAME"), type = t->fieldIndex("ENTRY_TYPE"), gone = t->fieldIndex("EDELETED");
  // A dictionary without these two columns adds no names and raises no error; `EDELETED` is
  // optional.
  if (name < 0 || type < 0) return;
  std::string rec;
  for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
    if (Table::deleted(rec) || upper(trim(t->value(rec, type).asText())) != "TABLE") continue;
    if (gone >= 0 && t->value(rec, gone).asLogical()) continue;
    const std::string dbf = upper(trim(t->value(rec, name).asText()));
    // The set drops duplicates and sorts. The name takes the same form as the keys of
    // `dictionary_tags`, which `Checker::tables` looks up by exact match: "poll " becomes
    // "POLL.DBF".
    if (!dbf.empty()) names.insert(dbf + ".DBF");
  }
}

// What each result logs; the first row per result that applies.
std::string finding_text(int32_t result, uint32_t beyond) {
  // Result 1 does not come here: both callers word it themselves, since its text depends on the
  // file. Result 5 falls to the default.
  switch (result) {
    case 2: return " File is too small to contain header info.";
    case 3: return " Records are of zero length.";
    case 4: return " Record Count adjusted by " + std::to_string(beyond) + ".";
    default: return " Table has a corrupt header.  Cause unknown.";
  }
}

// The library's result, then the check's own look at a header the library passed.
int32_t judge(const HeaderProbe& probe, const std::string& path, uint32_t& beyond) {
  // Set to zero first because `count_check`, which fills it, runs only when the library returned
  // 0.
  beyond = 0;
  const int32_t result = probe.check(path);
  return result == 0 ? count_check(path, beyond) : result;
}

// Runs the two passes, dictionary tables and history, and adds to the caller's counts. It holds
// references only, so the environment, the probe and the counts must outlive it.
class Checker {
 public:
  Checker(Env& env, const HeaderProbe& probe, HeaderCounts& counts) : env_(env), probe_(probe), counts_(counts) {}

  // Files come as bare upper-case names with ".DBF" and are resolved here to the case they have on
  // disk. The bare name is what is logged and kept in `damaged_files`.
  void tables(const std::vector<std::string>& files, bool skip_poll) {
    const auto tags = dictionary_tags(env_.p.datadir);
    ProgressBar bar(env_, files.size() > 1 ? 305 : 0, static_cast<int>(files.size()));
    for (const std::string& file : files) {
      bar.show(306, std::filesystem::path(file).stem().string());
      const std::string path = in_folder(env_.p.datadir, file);
      uint32_t beyond = 0;
      const int32_t result = judge(probe_, path, beyond);
      if (result == 0) {
        // A table for which the dictionary has no tags still goes to `index` with an empty list,
        // so its existing index is compared with its rows.
        const auto t = tags.find(file);
        index(file, path, t == tags.end() ? std::vector<table::TagDef>{} : t->second);
        continue;
      }
      std::string text;
      bool counted = true;
      // With `skip_poll`, a poll table that does not open is logged but left out of the damage
      // count, so it does not raise the result of `CheckHeader`.
      if (result == 1 && file == "POLL.DBF" && skip_poll) {
        text = " Unable to open file. Table is missing, possibly to force rebuild of indexes.";
        counted = false;
      } else if (result == 1) {
        // The library gives 1 for a missing file and for one it cannot open; looking for the file
        // afterwards tells the two apart.
        text = exists(path) ? " Unable to open file. May be in use or read only."
                            : " File is missing, possibly a new file in a new release.";
      } else {
        text = finding_text(result, beyond);
      }
      frame::notifyerror(env_.p, env_.log(), file, text);
      if (counted) damaged(file);
    }
  }

  // Takes full paths, unlike `tables`, and does not look at indexes.
  void history(const std::vector<std::string>& files) {
    ProgressBar bar(env_, files.size() > 1 ? 307 : 0, static_cast<int>(files.size()));
    for (const std::string& path : files) {
      bar.show(308, std::filesystem::path(path).stem().string());
      // `history_files` builds its names from dates without looking at the disk, so a missing file
      // is expected here and is no finding.
      if (!exists(path)) continue;
      uint32_t beyond = 0;
      const int32_t result = judge(probe_, path, beyond);
      if (result == 0) continue;
      // The mode is asked only after a failed opening: a read-only file the library can read is
      // judged like the others.
      const bool ro = result == 1 && read_only(path);
      frame::notifyerror(env_.p, env_.log(), path,
                         result == 1 ? " Unable to open file. May be in use or read only." : finding_text(result, beyond));
      // A read-only file goes to its own counter, so it does not count towards the result of
      // `CheckHeader`.
      if (ro) ++counts_.readonly;
      else damaged(path);
    }
  }

 private:
  // Keeps the count and the list of names in step; damage should be added through here.
  void damaged(const std::string& file) {
    ++counts_.damaged;
    counts_.damaged_files.push_back(file);
  }

  // An index that disagrees with its table is made anew from the dictionary here, under the
  // guards the check holds; one that cannot be counts as damage.
  void index(const std::string& file, const std::string& path, const std::vector<table::TagDef>& tags) {
    const std::string fault = index_fault(path, tags);
    if (fault.empty()) return;
    std::string again;
    bool full = false;
    try {
      // `remake_index` needs the file exclusively, so this session's own work areas on it are
      // closed first. They are matched by stem alone, without folder or case.
      for (table::WorkArea* a : env_.session.areas())
        if (upper(table::fileStem(a->table().path())) == upper(table::fileStem(path))) env_.session.close(a->alias());
      remake_index(path, tags);
      // The new index is compared again, so an empty `again` means that it was made and now
      // agrees.
      again = index_fault(path, tags);
    } catch (const XbaseError& e) {
      again = e.what();
      // A full disk is kept apart from damage: its text goes to `disk_full` and the table does not
      // join the damaged files.
      full = e.code() == vy::err::kDiskFull;
    }
    frame::notifyerror(env_.p, env_.log(), file,
                       " The index does not agree with the table: " + fault +
                           (again.empty() ? ". The index was made anew." : ". It could not be made anew: " + again + "."));
    if (again.empty()) ++counts_.reindexed;
    else if (full) counts_.disk_full = again;
    else damaged(file);
  }

  Env& env_;
  const HeaderProbe& probe_;
  HeaderCounts& counts_;
};

// Shows one message at most, for the first counter above zero in the order of the array. With 2
// damaged and 1 read-only file, only message 310 appears.
void summary(const HeaderCounts& c) {
  struct Sum {
    int count, one, more;
    const char* icon;
  } const sums[] = {{c.damaged, 309, 310, "stop"}, {c.readonly, 311, 312, "info"}, {c.overlimit, 313, 314, "stop"}};
  for (const Sum& s : sums)
    if (s.count > 0) {
      frame::ask_message(s.count == 1 ? s.one : s.more, {}, s.icon, {"Ok"});
      return;
    }
}

}  // namespace

std::vector<std::string> dictionary_tables(const std::string& datadir, const std::string& extra) {
  std::set<std::string> names;
  add_tables(in_folder(datadir, "std_win.dbf"), names);
  if (!extra.empty()) {
    // An extra dictionary named without a dot gets ".dbf". If it does not exist it is passed over,
    // while `std_win.dbf` is opened without such a test.
    const std::string path = in_folder(datadir, extra.find('.') == std::string::npos ? extra + ".dbf" : extra);
    if (exists(path)) add_tables(path, names);
  }
  return {names.begin(), names.end()};
}

// Looks at the mode bits, not at what this process may do: 0444 is read-only, 0464 is not, because
// the group may write. A file whose mode cannot be read gives false.
bool read_only(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::vector<Date> controller_dates(const std::string& datadir) {
  const std::string poll = in_folder(datadir, "poll.dbf");
  if (!exists(poll)) return {};
  // Kept as day numbers in a set, which makes the dates distinct and ascending.
  std::set<int32_t> days;
  auto t = Table::open(poll, {.readOnly = true, .withoutIndex = true});
  const int field = t->fieldIndex("LASTSHDATE");
  std::string rec;
  // When the table has no `LASTSHDATE` the loop does not start, and the result is empty.
  for (uint32_t r = 1; field >= 0 && r <= t->recordCount() && t->read(r, rec); ++r) {
    if (Table::deleted(rec)) continue;
    const Date d = t->value(rec, field).asDate();
    if (!d.empty()) days.insert(d.jd);
  }
  std::vector<Date> dates;
  for (int32_t jd : days) dates.push_back(Date{jd});
  return dates;
}

std::vector<std::string> history_files(const std::string& datadir) {
  if (!exists(in_folder(datadir, "poll.cdx"))) return {};
  const std::string history = in_folder(datadir, "history");
  std::vector<std::string> files;
  for (const Date& date : controller_dates(datadir)) {
    const std::string day = expr::dtos(date);
    // Eight names a date, whether or not the files exist. The first three letters go before the
    // date and the fourth character after it: "PRD2" and 5 March 2024 give "PRD202403052.DBF".
    for (const char* kind : {"PRD1", "PRD2", "PRD3", "GEN0", "SPC1", "SPC2", "SPC3", "LOG0"})
      files.push_back(frame::resolve(frame::with_slash(history), std::string(kind, 3) + day + kind[3] + ".DBF"));
  }
  return files;
}

std::vector<std::string> cut_short_history(const std::string& datadir, const std::vector<std::string>& listed) {
  // Paths are compared in upper case, since a resolved name and the directory entry may differ in
  // case.
  std::set<std::string> known;
  for (const std::string& f : listed) known.insert(upper(f));
  std::set<std::string> files;
  std::error_code ec;
  // With the error code, a missing history folder gives an empty walk instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(in_folder(datadir, "history"), ec)) {
    const std::string path = entry.path().string();
    // The header is examined last, so only tables not already listed are opened.
    if (upper(entry.path().extension().string()) == ".DBF" && !known.count(upper(path)) && table::headerCutShort(path))
      files.insert(path);
  }
  return {files.begin(), files.end()};
}

HeaderProbe::HeaderProbe(const std::string& library) {
  // `RTLD_NOW` makes a library with unresolved symbols fail here, where it can be reported, and
  // not in the middle of a check.
  handle_ = exists(library) ? ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!handle_) {
    error_ = "Cannot load " + library;
    return;
  }
  // The cast takes the signature from the declaration in the header; nothing at run time compares
  // it with the library. `check` calls the pointer untested, so callers must see `loaded()` true
  // first.
  check_ = reinterpret_cast<decltype(&::CheckRecCount)>(::dlsym(handle_, "CheckRecCount"));
  if (!check_) error_ = "Cannot find entry point CheckRecCount in " + library;
}

// Unloading makes `check_` invalid, so the probe must outlast whatever calls it. It also closes a
// library that loaded but lacked the entry point.
HeaderProbe::~HeaderProbe() {
  if (handle_) ::dlclose(handle_);
}

int32_t count_check(const std::string& file, uint32_t& beyond) {
  beyond = 0;
  const table::HeaderCheck c = table::checkHeader(file);
  if (c.status == table::HeaderCheck::Ok) return 0;
  // A file too small for another reason than a creation cut off falls to the next line and gives
  // 5.
  if (c.status == table::HeaderCheck::TooSmall && table::headerCutShort(file)) return 2;
  if (c.status != table::HeaderCheck::CountMismatch) return 5;
  if (c.countDifference >= 0) return 0;  // bytes beyond the records are no records lost
  // The difference is negative here: -3 gives `beyond` 3 and the text "Record Count adjusted by
  // 3."
  beyond = static_cast<uint32_t>(-c.countDifference);
  return 4;
}

// An error while reading ends the collection quietly, and the tags gathered until then are
// returned.
std::map<std::string, std::vector<table::TagDef>> dictionary_tags(const std::string& datadir) {
  std::map<std::string, std::vector<table::TagDef>> tags;
  try {
    auto t = Table::open(in_folder(datadir, "std_win.dbf"), {.readOnly = true, .withoutIndex = true});
    const int name = t->fieldIndex("DBF_NAME"), type = t->fieldIndex("ENTRY_TYPE"), tag = t->fieldIndex("TAG_NAME"),
              key = t->fieldIndex("TAG_KEY"), filter = t->fieldIndex("TAG_FILTER"), gone = t->fieldIndex("EDELETED");
    // The filter and deletion columns are optional; without the other four no tag can be
    // described.
    if (name < 0 || type < 0 || tag < 0 || key < 0) return tags;
    std::string rec;
    for (uint32_t r = 1; r <= t->recordCount() && t->read(r, rec); ++r) {
      if (Table::deleted(rec) || upper(trim(t->value(rec, type).asText())) != "INDEX") continue;
      if (gone >= 0 && t->value(rec, gone).asLogical()) continue;
      // Tag names in a compound index hold at most 10 characters, so a longer dictionary name is
      // cut to match the tag `index_fault` looks for.
      tags[upper(trim(t->value(rec, name).asText())) + ".DBF"].push_back(
          {.name = upper(trim(t->value(rec, tag).asText())).substr(0, 10),
           .keyExpr = trim(t->value(rec, key).asText()),
           .forExpr = filter < 0 ? std::string() : trim(t->value(rec, filter).asText())});
    }
  } catch (const XbaseError&) {
  }
  return tags;
}

std::string index_fault(const std::string& file, const std::vector<table::TagDef>& tags) {
  try {
    // Opened with its index this time, so that a missing or mismatched index shows up as an error.
    auto t = Table::open(file, {.readOnly = true});
    for (const table::TagDef& tag : tags)
      if (!t->tagDef(tag.name) && t->canIndex(tag.keyExpr, tag.forExpr)) return "tag " + tag.name + " is missing";
    return t->indexFault();
  } catch (const XbaseError& e) {
    // Only these two errors speak of the index. Another one, such as a file in use, gives "" and
    // so does not set off a remake.
    return e.code() == vy::err::kStructuralIndexMissing || e.code() == vy::err::kIndexMismatch ? e.what() : "";
  }
}

void remake_index(const std::string& file, const std::vector<table::TagDef>& tags) {
  std::vector<table::TagDef> had;
  try {
    // Read before the exclusive opening; the temporary table closes at the end of this statement
    // and does not stand in the way of `exclOpen`.
    had = Table::open(file, {.readOnly = true})->tags();
  } catch (const XbaseError&) {
    // an index that does not open keeps none of its own tags
  }
  // A null result means the file could not be had exclusively. The error thrown for it becomes the
  // text `Checker::index` logs.
  auto t = settings::exclOpen(file);
  if (!t) throw XbaseError(vy::err::kFileInUseByOther, file, "File " + file + " is in use by another user");
  std::vector<table::TagDef> wanted;
  for (const table::TagDef& d : tags)
    if (t->canIndex(d.keyExpr, d.forExpr)) wanted.push_back(d);
  // The dictionary wins where names meet: if it defines DATE and the old index had DATE and MINE,
  // the new one gets the dictionary's DATE and the old MINE.
  for (const table::TagDef& h : had)
    if (std::none_of(wanted.begin(), wanted.end(), [&](const table::TagDef& w) { return w.name == h.name; }) &&
        t->canIndex(h.keyExpr, h.forExpr))
      wanted.push_back(h);
  t->replaceIndex(wanted);
}

int CheckHeader(Env& env, bool mxseeform, bool mskippollchk, HeaderCounts* counts_out) {
  frame::Routine routine(env.p.stack, "CHECKHEADER");
  HeaderCounts counts;
  // Every return goes through here, so the caller's counts are filled on refusals too.
  auto done = [&](int result) {
    if (counts_out) *counts_out = counts;
    return result;
  };
  if (!others_off(env, mxseeform, "check the table headers.")) {
    if (frame::TRACKING_IsRunning(env.p.datadir))
      frame::ask_message(13005, {env.p.mqelsysname}, "stop", {"Ok"}, env.p.mqelsysname + " Error");
    else
      frame::ask_message(216, {}, "exclaim", {"Ok"});
    return done(-1);
  }
  // Lives to the end of the function, so VyComm stays paused until the summary has been answered.
  VyCommPause pause(env);
  if (!pause.paused()) {
    frame::ask_message(315, {pause.answer}, "exclaim", {"Ok"});
    return done(-1);
  }
  {
    // The inner block ends the lock before `summary` waits for the user.
    SystemLock lock(env);
    if (!lock.held()) {
      frame::notifyerror(env.p, env.log(), "STOP.RUN", "Could not lock system.  Tables not checked for corupt headers.");
      frame::ask_message(303, {}, "exclaim", {"Ok"});
      return done(-1);
    }
    // Declared before the checker, so it is destroyed after it and the library stays loaded
    // through both passes.
    HeaderProbe probe(env.library_path());
    if (!probe.loaded()) {
      frame::notifyerror(env.p, env.log(), "CORVANELINK", " " + probe.error());
      frame::ask_message(30, {probe.error()}, "stop", {"Ok"});
      return done(-1);
    }
    Checker check(env, probe, counts);
    // Without the standard dictionary the table pass is left out, but the history is still
    // checked.
    if (exists(in_folder(env.p.datadir, "std_win.dbf"))) {
      std::vector<std::string> tables;
      try {
        tables = dictionary_tables(env.p.datadir, env.p.lcadd_dict);
      } catch (const XbaseError&) {
        frame::ask_message(304, {}, "stop", {"Ok"});
        return done(-1);
      }
      check.tables(tables, mskippollchk);
    }
    std::vector<std::string> history = history_files(env.p.datadir);
    // `cut_short_history` leaves out what is already listed, so joining the lists repeats no file.
    const std::vector<std::string> cut = cut_short_history(env.p.datadir, history);
    history.insert(history.end(), cut.begin(), cut.end());
    check.history(history);
  }
  summary(counts);
  // Only damage is returned; read-only files, remade indexes and a full disk reach the caller
  // through `counts_out`.
  return done(counts.damaged);
}

}  // namespace vy::maintenance
