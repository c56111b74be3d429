/*
 * Holds the key tables against one list of rules and repairs some values on the way.
 * checkKeyTables walks the step numbers, checkKeyTableStep and checkKeyTable pick the matching
 * rules, and a Step object carries out one rule: file present, fields listed in the dictionary,
 * table opens, structure fits, then the work special to that table. The order matters: the coils
 * work, for one, reads a column that the structure test has just proved to exist. A Step has its
 * own session, so the tables it opened are closed before the next rule runs.
 */
#include "settings/keytables.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "platform/expr/error.h"
#include "platform/table/files.h"
#include "platform/text/text.h"

namespace vy::settings {
namespace {

using table::Session;
using table::Table;
using table::WorkArea;

using text::lower;
using text::trim;
using text::upper;

// What a step does once its table has passed the field tests.
enum class Work { None, Poll, Punches, Operatio, Defprint, Coils, Machine, ToolDef, Queue };

// With n7 set, both type and width must agree: an N field of width 7 passes, while width 6 or a
// character field makes the table count as old.
struct Need {
  const char* field;
  bool n7 = false;  // numeric of width 7
};

// One rule. `must` and `mustNot` are tested on the table file itself, `listed` on the dictionary's
// field list, so a table can fail either test on its own.
struct KeyTable {
  int step;
  const char* table;
  std::vector<const char*> listed;  // the dictionary must list each of these for the table
  std::vector<Need> must;
  std::vector<const char*> mustNot;
  // Codes for three different faults: `old` when the file is absent or its structure does not fit,
  // `notOurs` when the dictionary does not list the fields, `openFault` when the table will not
  // open.
  int old, notOurs, openFault;
  bool files;  // the open-fault text speaks of files
  Work work = Work::None;
};

// Rules sharing a step number run in the order they stand here, so coils comes before machine.
// Names must be lower-case, because checkKeyTable lowers only the name it is given. A rule with an
// empty `listed` can have 0 for `notOurs`, since an empty list passes that test and the code is
// not used.
const std::vector<KeyTable>& keyTables() {
  static const std::vector<KeyTable> k = {
      {4, "schedule", {"ordid", "foots_used"}, {{"ordid", true}, {"foots_used"}}, {}, 1, -1, -77, true},
      {5, "items", {"ordid", "msg_text", "itmid"}, {{"ordid", true}, {"msg_text"}, {"itmid", true}}, {"order"},
       2, -2, -99, true},
      {6, "bundles", {"ordid", "bndid"}, {{"ordid", true}, {"bndid", true}}, {"order"}, 3, -3, -80, true},
      {7, "poll", {"wrkgroup", "dfltshftme"}, {{"wrkgroup"}, {"dfltshftme"}}, {"machtype"}, 4, -4, -90, true,
       Work::Poll},
      {8, "korders", {"kitid"}, {{"kitid", true}}, {}, 5, -5, -81, true},
      {9, "kitems", {"msg_text", "itmid", "kitid"}, {{"kitid", true}, {"msg_text"}, {"itmid", true}}, {"kit"},
       6, -6, -82, true},
      {10, "kbundles", {"bndid", "kitid"}, {{"kitid", true}, {"bndid", true}}, {"kit"}, 7, -7, -83, true},
      {11, "delay", {"wrkgroup"}, {{"wrkgroup"}}, {}, 8, -8, -91, true},
      {12, "scrcode", {"wrkgroup"}, {{"wrkgroup"}}, {}, 9, -9, -92, true},
      {13, "punches", {"sequence"}, {{"sequence"}, {"y_offset"}}, {}, 10, -10, -93, true, Work::Punches},
      {14, "operatio", {"sequence"}, {{"sequence"}, {"y_offset"}}, {}, 11, -11, -95, true, Work::Operatio},
      {15, "defprint", {}, {}, {}, 64, 0, -84, true, Work::Defprint},
      {16, "coils", {"lstatus"}, {{"lstatus"}}, {}, 65, -12, -100, false, Work::Coils},
      {16, "machine", {}, {}, {}, 70, 0, -79, false, Work::Machine},
      {17, "tool_def", {"itmid"}, {{"itmid"}}, {}, 66, -13, -78, false, Work::ToolDef},
      {18, "exptfile", {}, {{"date_"}, {"qelstatus"}, {"qelrecno"}}, {}, 89, 0, -76, false, Work::Queue},
      {19, "webexport", {}, {{"date_"}}, {}, 88, 0, -75, false, Work::Queue},
  };
  return k;
}

// Null for a missing column and also for a system column, so a hidden column cannot satisfy a
// structure test. The name may be in any case.
const table::FieldDef* fieldOf(Table& t, const std::string& name) {
  int i = t.fieldIndex(upper(name));
  return i < 0 || t.layout().fields[i].system ? nullptr : &t.layout().fields[i].def;
}

bool has(Table& t, const std::string& name) { return fieldOf(t, name) != nullptr; }

// One missing or wrongly sized field is enough to fail, and so is one field of `mustNot`: an items
// table with all its fields right is still refused while it has a column "order".
bool fitsStructure(Table& t, const KeyTable& k) {
  for (const Need& n : k.must) {
    const table::FieldDef* f = fieldOf(t, n.field);
    if (!f || (n.n7 && (f->type != 'N' || f->width != 7))) return false;
  }
  return std::none_of(k.mustNot.begin(), k.mustNot.end(), [&](const char* f) { return has(t, f); });
}

// Unlike listsAll, this tells "none listed" from "some listed", which is the distinction machine()
// needs.
int listedCount(const StdFields& fields, const std::string& table, std::initializer_list<const char*> names) {
  return static_cast<int>(std::count_if(names.begin(), names.end(), [&](const char* n) {
    return fields.count({upper(table), upper(n)}) > 0;
  }));
}

bool listsAll(const StdFields& fields, const KeyTable& k) {
  return std::all_of(k.listed.begin(), k.listed.end(),
                     [&](const char* n) { return fields.count({upper(k.table), upper(n)}) > 0; });
}

// A missing column reads as 0 instead of raising an error, so the sums in probe() work on tables
// that lack some of the columns.
double number(Table& t, const std::string& rec, const char* name) {
  int i = t.fieldIndex(upper(name));
  return i < 0 ? 0 : t.value(rec, i).asNumber();
}

// A missing column reads as empty text; in probe() a table without "hash" therefore has no
// fingerprint to test.
std::string text(Table& t, const std::string& rec, const char* name) {
  int i = t.fieldIndex(upper(name));
  return i < 0 ? "" : trim(t.value(rec, i).asText());
}

// Null, blank text, zero and false count as blank; a value of another type counts as filled.
bool blank(const Value& v) {
  if (v.isNull()) return true;
  if (v.isText()) return trim(v.asText()).empty();
  if (v.isNumber()) return v.asNumber() == 0;
  if (v.type() == 'L') return !v.asLogical();
  return false;
}

// Values of a key compared as an exact xBase comparison does: text without trailing blanks.
bool sameValue(const Value& a, const Value& b) {
  if (a.isText() && b.isText()) return trim(a.asText()) == trim(b.asText());
  if (a.isNumber() && b.isNumber()) return a.asNumber() == b.asNumber();
  // A number and a text do not match even when they look alike, so a key column of another type
  // finds no rows.
  return false;
}

// lockFile reports a refusal by returning false; throwing turns it into an error that the guard's
// handler can retry.
[[noreturn]] void tableInUse(Table& t) {
  throw XbaseError(err::kFileInUseByOther, t.path(), "File " + t.path() + " is in use by another user");
}

// Every non-deleted row whose id is 0 gets the next number above the highest id, in record
// order. The highest id is taken over deleted rows too, so no id in the file is given twice,
// and under the table's file lock, so two starting programs cannot number alike.
void numberIds(Table& t, const char* field, StatementGuard* guard) {
  int i = t.fieldIndex(upper(field));
  // Without the field, or when the handler gives up on the lock, the table stays unnumbered and no
  // code is raised.
  if (i < 0 || !guarded(guard, __LINE__, "FLOCK()", [&] {
        if (!t.lockFile()) tableInUse(t);
      }))
    return;
  std::string rec;
  double highest = 0;
  // The rows are collected first because the highest id is not known until the scan ends. Ids 5,
  // 0, 9, 0 give the second row 10 and the fourth 11.
  std::vector<uint32_t> zero;
  for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r) {
    double id = t.value(rec, i).asNumber();
    highest = std::max(highest, id);
    if (id == 0 && !Table::deleted(rec)) zero.push_back(r);
  }
  for (uint32_t r : zero) {
    // The number is used up before the write, so a replace the handler gave up on leaves a gap and
    // not a duplicate.
    const double id = ++highest;
    guarded(guard, __LINE__, "REPLACE " + std::string(field), [&] { t.replace(r, {{i, Value::number(id)}}); });
  }
  t.unlockAll();
}

// Carries out one rule on one table. It keeps references to the rule, the field list and the
// environment, so these must outlive it; the callers build it and run it in a single expression.
class Step {
 public:
  Step(const KeyTable& k, const StdFields& fields, const KeyTablesEnv& env)
      : k_(k), fields_(fields), env_(env), dir_(env.dataDir.empty() ? "." : env.dataDir) {}

  KeyTableResult run() {
    // The two queue tables are optional, so their absence is fine; for the other tables a missing
    // file has the same code as an old structure.
    if (!exists(k_.table)) return k_.work == Work::Queue ? ok() : old();
    // Tested before the open, which would otherwise fail on the missing index and give the
    // open-fault code instead of 44. A dictionary that does not list poll's fields takes
    // precedence over the missing index.
    if (k_.work == Work::Poll && !exists("poll", "cdx"))
      return listsAll(fields_, k_) ? KeyTableResult{44, "POLL.CDX"} : notOurs();
    // Branches off before the common tests because machine has no fixed field list and decides for
    // itself what the dictionary asks of it.
    if (k_.work == Work::Machine) return machine();
    if (!listsAll(fields_, k_)) return notOurs();
    WorkArea* a = open(k_.table);
    if (!a) return openFault();
    if (k_.work == Work::Poll) {
      // Poll rows are numbered whether or not the structure fits, so an old poll table leaves here
      // with ids and still gives its code.
      bool fits = fitsStructure(a->table(), k_);
      numberIds(a->table(), "machid", env_.guard);
      return fits ? ok() : old();
    }
    // From here on the required columns exist, and a table of the wrong structure is left
    // unchanged.
    if (!fitsStructure(a->table(), k_)) return old();
    switch (k_.work) {
      case Work::Punches: return probe(*a, "parts", {"part_num"}, 77, -94);
      case Work::Operatio: return probe(*a, "patterns", {"pattern", "machine"}, 78, -96);
      case Work::Defprint: return defprint(*a);
      case Work::Coils: return coils(a->table());
      case Work::ToolDef: return toolDef(*a);
      // Covers the tables with no further work, the queue tables among them.
      default: return ok();
    }
  }

 private:
  std::string path(const std::string& table, const char* ext = "dbf") const {
    return table::resolvePath(dir_ + "/" + lower(table) + "." + ext);
  }
  bool exists(const std::string& table, const char* ext = "dbf") const {
    return table::fileExists(path(table, ext));
  }

  // Shared, as every program of the suite opens it. A damaged index keeps the table from
  // opening at all, poll's too (a missing one is caught before). An access the handler
  // gave up on counts as an open fault.
  WorkArea* open(const std::string& table) {
    // The session owns the work area, so the pointer is good for as long as this Step lives.
    WorkArea* area = nullptr;
    try {
      if (!guardedOpen(env_.guard, __LINE__, "USE " + table, [&] { area = &session_.use(path(table)); }))
        return nullptr;
    } catch (const XbaseError&) {
      return nullptr;
    }
    return area;
  }

  KeyTableResult ok() const { return {}; }
  KeyTableResult old() const { return {k_.old, upper(k_.table)}; }
  KeyTableResult notOurs() const { return {k_.notOurs, "STD_WIN table is not for " + env_.systemName}; }
  KeyTableResult openFault() const {
    // Gives "ITEMS files are read only/invalid" or "COILS file is read only/invalid", depending on
    // `files`.
    return {k_.openFault, upper(k_.table) + (k_.files ? " files are read only/invalid" : " file is read only/invalid")};
  }

  // The first part (pattern) whose fingerprint counts operations must match the fingerprint
  // of its punches (operations): only this one is tested.
  KeyTableResult probe(WorkArea& ops, const char* owner, std::vector<const char*> keys, int mismatch, int fault) {
    // The mismatch result also serves for a missing owner table: punches without a parts file
    // gives 77 and "PARTS".
    KeyTableResult bad{mismatch, upper(owner)};
    if (!exists(owner)) return bad;
    WorkArea* o = open(owner);
    if (!o) return {fault, upper(owner) + " files are read only/invalid"};
    Table& t = o->table();
    std::string rec, found;
    // The first four characters of the fingerprint are read as a number. A hash starting "0003"
    // gives 3 and is taken; an empty one or "0000" gives 0 and the search goes on.
    for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r)
      if (!Table::deleted(rec) && std::strtod(text(t, rec, "hash").substr(0, 4).c_str(), nullptr) > 0) {
        // A copy, because the scan of the operations below reuses `rec`.
        found = rec;
        break;
      }
    // With no fingerprint to hold against, there is nothing to test and the table passes.
    if (found.empty()) return ok();

    Table& p = ops.table();
    double count = 0, x = 0, y = 0, tool = 0, xref = 0, yref = 0;
    for (uint32_t r = 1, n = p.recordCount(); r <= n && p.read(r, rec); ++r) {
      if (Table::deleted(rec)) continue;
      bool match = std::all_of(keys.begin(), keys.end(), [&](const char* key) {
        // The key columns are looked up in both tables. If one is missing on either side no row
        // matches, and the hash is then built from zeros.
        int pi = p.fieldIndex(upper(key)), ti = t.fieldIndex(upper(key));
        return pi >= 0 && ti >= 0 && sameValue(p.value(rec, pi), t.value(found, ti));
      });
      if (!match) continue;
      ++count;
      x += number(p, rec, "offset");
      y += number(p, rec, "y_offset");
      tool += number(p, rec, "tool");
      // Each operation adds one more than its reference, so references 0, 1 and 2 add 1 + 2 + 3 =
      // 6. y_ref is summed as it stands; changing either sum would make stored fingerprints stop
      // matching.
      xref += number(p, rec, "reference") + 1;
      yref += number(p, rec, "y_ref");
    }
    return trim(env_.hash(count, x, y, tool, xref, yref)) == text(t, found, "hash") ? ok() : bad;
  }

  // The earlier print base "LINK" is now "CORVANE"; the library tag must exist and work.
  KeyTableResult defprint(WorkArea& a) {
    auto tags = a.table().tags();
    // A missing tag gives the "old" code 64, while a tag that exists but fails during the walk
    // below gives 63.
    if (std::none_of(tags.begin(), tags.end(), [](const table::TagDef& t) { return upper(t.name) == "MSG_LIB"; }))
      return old();
    auto isLink = [&] { return upper(trim(a.field("based").asText())) == "LINK"; };
    bool any = false;
    try {
      // Walking in tag order does two things at once: it looks for a row still based on "LINK" and
      // it puts the index to use, so a broken one shows up as an error here.
      a.setOrder("msg_lib");
      for (a.goTop(); !a.eof() && !any; a.skip()) any = isLink();
    } catch (const XbaseError&) {
      return {63, "DEFPRINT"};
    }
    if (!any) return ok();
    // The replacement runs without an order, so that rewriting a row cannot shift its place in the
    // walk.
    a.setOrder("");
    for (a.goTop(); !a.eof(); a.skip())
      if (isLink()) guarded(env_.guard, __LINE__, "REPLACE based", [&] { a.replace("based", Value::text("CORVANE")); });
    return ok();
  }

  // lstatus must be true exactly when status is "C" in either case. Only rows that disagree are
  // written, so a table already in step costs no writes.
  KeyTableResult coils(Table& t) {
    int l = t.fieldIndex("LSTATUS");
    std::string rec;
    for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r) {
      if (Table::deleted(rec)) continue;
      bool complete = upper(text(t, rec, "status")) == "C";
      if (t.value(rec, l).asLogical() != complete)
        guarded(env_.guard, __LINE__, "REPLACE lstatus", [&] { t.replace(r, {{l, Value::logical(complete)}}); });
    }
    return ok();
  }

  // Rows with itmid 0 get a new id. uniqueidno writes into the current row of the work area, so
  // the row must be made current by go(r) first; the id it returns is not needed here.
  KeyTableResult toolDef(WorkArea& a) {
    Table& t = a.table();
    std::string rec;
    for (uint32_t r = 1, n = t.recordCount(); r <= n && t.read(r, rec); ++r)
      if (!Table::deleted(rec) && number(t, rec, "itmid") == 0) {
        a.go(r);
        guarded(env_.guard, __LINE__, "REPLACE itmid", [&] { env_.uniqueidno(session_, "TOOL_DEF"); });
      }
    return ok();
  }

  KeyTableResult machine() {
    // When the dictionary lists none of the three fields, the table is left untouched and passes.
    if (listedCount(fields_, "machine", {"minutes_ft", "setuplib", "machid"}) == 0) return ok();
    WorkArea* a = open("machine");
    if (!a) return openFault();
    Table& m = a->table();
    // Numbering comes before the move of settings, because migrateSettings passes over a row whose
    // machid is 0 when machid is the only key.
    numberIds(m, "machid", env_.guard);
    if (has(m, "setuplib") && has(m, "setupinstr")) migrateSettings(m);
    // A minutes_ft column still gives code 70, but only after the numbering and the move of
    // settings are done.
    return has(m, "minutes_ft") ? old() : ok();
  }

  // Settings of the earlier machine layout move into the defaults row (length 0) of
  // pcdelnth. Only a code without such a row is copied, with a new pcdeid: an existing row
  // is the mark of a migration done, and later edits of it are kept.
  void migrateSettings(Table& m) {
    // A pcdelnth that is missing, will not open or shares no usable key with machine just ends the
    // move; no code comes of it.
    if (!exists("pcdelnth")) return;
    WorkArea* p = open("pcdelnth");
    if (!p) return;
    Table& d = p->table();
    // The pair pcode and machine is preferred; machid serves only when pcdelnth lacks one of the
    // two and both tables have machid.
    std::vector<const char*> keys;
    if (has(d, "pcode") && has(d, "machine")) keys = {"pcode", "machine"};
    else if (has(d, "machid") && has(m, "machid")) keys = {"machid"};
    else return;
    static const char* const kSettings[] = {"ft_minutes", "setuplib", "toollib", "axislib", "customlist", "setupinstr"};
    std::string rec, row;
    for (uint32_t r = 1, n = m.recordCount(); r <= n && m.read(r, rec); ++r) {
      if (Table::deleted(rec)) continue;
      std::vector<std::pair<int, Value>> values;
      bool any = false;
      for (const char* s : kSettings) {
        int from = m.fieldIndex(upper(s)), to = d.fieldIndex(upper(s));
        if (from < 0) continue;
        Value v = m.value(rec, from);
        any = any || !blank(v);
        if (to >= 0) values.emplace_back(to, v);
      }
      // Passed over are rows with nothing set, rows without a machid when that is the only key,
      // and rows whose defaults already exist.
      if (!any || (keys.size() == 1 && number(m, rec, "machid") == 0) || hasDefaults(d, m, rec, keys)) continue;
      for (const char* key : keys) values.emplace_back(d.fieldIndex(upper(key)), m.value(rec, m.fieldIndex(upper(key))));
      // With the two-column key, machid goes along as an extra value. With machid as the key it is
      // already in the list, and the size test keeps it from being added twice.
      if (has(d, "machid") && has(m, "machid") && keys.size() > 1)
        values.emplace_back(d.fieldIndex("MACHID"), m.value(rec, m.fieldIndex("MACHID")));
      // Length 0 is what makes this a defaults row; hasDefaults looks for it, so the next start
      // finds the row and leaves it alone.
      values.emplace_back(d.fieldIndex("LENGTH"), Value::number(0));
      // The new row must be current before uniqueidno runs. If the append was given up, the loop
      // moves on, since the id would otherwise go into some other row.
      if (!guarded(env_.guard, __LINE__, "APPEND pcdelnth", [&] { p->go(d.append(values)); })) continue;
      if (has(d, "pcdeid")) guarded(env_.guard, __LINE__, "REPLACE pcdeid", [&] { env_.uniqueidno(session_, "PCDELNTH"); });
    }
  }

  // Scans pcdelnth afresh for each machine row, so it also sees rows appended a moment ago: two
  // machine rows with the same key yield one defaults row.
  static bool hasDefaults(Table& d, Table& m, const std::string& mrec, const std::vector<const char*>& keys) {
    std::string rec;
    for (uint32_t r = 1, n = d.recordCount(); r <= n && d.read(r, rec); ++r) {
      if (Table::deleted(rec) || number(d, rec, "length") != 0) continue;
      if (std::all_of(keys.begin(), keys.end(), [&](const char* k) {
            return sameValue(d.value(rec, d.fieldIndex(upper(k))), m.value(mrec, m.fieldIndex(upper(k))));
          }))
        return true;
    }
    return false;
  }

  const KeyTable& k_;
  const StdFields& fields_;
  const KeyTablesEnv& env_;
  std::string dir_;
  Session session_;  // every table the step opened closes with it
};

}  // namespace

// An open error is not caught here and reaches the caller.
StdFields stdFields(const std::string& dictionaryPath) {
  auto t = Table::open(dictionaryPath, {.readOnly = true, .withoutIndex = true});
  int edeleted = t->fieldIndex("EDELETED");
  StdFields out;
  std::string rec;
  for (uint32_t r = 1, n = t->recordCount(); r <= n && t->read(r, rec); ++r) {
    if (Table::deleted(rec) || upper(text(*t, rec, "ENTRY_TYPE")) != "FIELD") continue;
    std::string table = upper(text(*t, rec, "DBF_NAME"));
    // Without an edeleted column, a row that names a table counts as applied; with the column, the
    // flag alone decides.
    bool applied = edeleted >= 0 ? !t->value(rec, edeleted).asLogical() : !table.empty();
    // Field names are cut to ten characters, the length a DBF header can hold. Names in the rules
    // must keep within ten as well, as "dfltshftme" just does, or they would not be found.
    if (applied) out.insert({table, upper(text(*t, rec, "FIELD_NAME")).substr(0, 10)});
  }
  return out;
}

KeyTableResult checkKeyTableStep(int step, const StdFields& fields, const KeyTablesEnv& env) {
  for (const KeyTable& k : keyTables()) {
    if (k.step != step) continue;
    if (env.onStep) env.onStep(step, k.table);
    // A code from one table ends the step: when coils fails, machine in the same step is neither
    // opened nor repaired.
    KeyTableResult r = Step(k, fields, env).run();
    if (r.code != 0) return r;
  }
  return {};
}

KeyTableResult checkKeyTable(const std::string& table, const StdFields& fields, const KeyTablesEnv& env) {
  for (const KeyTable& k : keyTables()) {
    const std::string_view name = k.table;
    // Lengths are compared too, so "ITEMS" finds items but "item" finds nothing.
    if (!std::equal(table.begin(), table.end(), name.begin(), name.end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
      continue;
    if (env.onStep) env.onStep(k.step, k.table);
    return Step(k, fields, env).run();
  }
  return {};
}

KeyTableResult checkKeyTables(const StdFields& fields, const KeyTablesEnv& env) {
  // The bounds are the lowest and highest step of keyTables(); a rule added outside them would be
  // reached by name or number but not by this loop.
  for (int step = 4; step <= 19; ++step) {
    KeyTableResult r = checkKeyTableStep(step, fields, env);
    if (r.code != 0) return r;
  }
  return {};
}

}  // namespace vy::settings
