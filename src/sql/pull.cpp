#include <sstream>
#include <set>

#include "link/jobs.h"
#include "platform/nolink/nolink.h"
#include "platform/table/files.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "sql/claimed.h"
#include "sql/methods.h"
#include "sql/names.h"

namespace vy::sql {

namespace {

using link::Configuration;

const std::vector<ImportKind> kKinds = {
    {"PART", "imp_part", &Configuration::partinfile, &Configuration::getpartin, &Configuration::setpartin},
    {"CUSTOMER", "imp_cust", &Configuration::customerinfile, &Configuration::getcustin, &Configuration::setcustin},
    {"MATERIAL", "imp_matl", &Configuration::materialinfile, &Configuration::getmaterialin,
     &Configuration::setmaterialin},
    {"PRODUCT CODE", "imppcode", &Configuration::pcodeinfile, &Configuration::getpcodein, &Configuration::setpcodein},
    {"ORDER", "imp_ord", &Configuration::orderinfile, &Configuration::getorderin, &Configuration::setorderin},
    {"BUNDLE", "bundlein", &Configuration::bundleinfile, &Configuration::getbundlein, &Configuration::setbundlein},
    {"COIL", "coilin", &Configuration::coilinfile, &Configuration::getcoilin, &Configuration::setcoilin},
};

const char* kPullFailed = "The select for import data was not successful";
const char* kCompleteFailed = "The completion of import data was not successful";

Failure refused(const std::string& what) { return Failure{SQL_ERROR, {{"", what, 0}}}; }

// A fetched text as the work-table field's value; NULL as the field type's blank.
Value field_value(const table::FieldDef& f, const std::optional<std::string>& v) {
  const std::string s = v.value_or("");
  switch (f.type) {
    case 'N': case 'F': case 'I': case 'B': case 'Y': return Value::number(std::strtod(s.c_str(), nullptr));
    case 'L': {
      const std::string u = text::upper(text::trim(s));
      return Value::logical(u == "1" || u == "T" || u == "TRUE" || u == "Y" || u == "YES" || u == ".T.");
    }
    case 'D': case 'T': {
      int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
      // The ODBC text form: yyyy-mm-dd[ hh:mm:ss].
      if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &m, &d, &hh, &mm, &ss) < 3) return f.type == 'D' ? Value::date({}) : Value::dateTime({});
      const Date day = Date::fromYmd(y, m, d);
      if (f.type == 'D') return Value::date(day);
      return Value::dateTime({day.jd, ((hh * 60 + mm) * 60 + ss) * 1000});
    }
    default: return Value::text(s);
  }
}

// Kinds whose completion failed after their rows were imported: their claimed rows are
// closed before anything of theirs is fetched again, so no row is imported twice.
class OwedCompletions {
 public:
  explicit OwedCompletions(std::string path) : path_(std::move(path)) {
    std::string kept;
    nolink::read(path_, kept);
    std::istringstream in(kept);
    for (std::string line; std::getline(in, line);)
      if (!text::trim(line).empty()) kinds_.insert(text::trim(line));
  }
  bool owed(const std::string& kind) const { return kinds_.count(kind) != 0; }
  // Without the list kept, the next pull would fetch the kind's imported rows again: a write
  // that fails stops as the table engine's writes do (a full disk stops the program).
  void set(const std::string& kind, bool owed) {
    if (owed ? !kinds_.insert(kind).second : kinds_.erase(kind) == 0) return;
    std::string text;
    for (const std::string& k : kinds_) text += k + "\n";
    if (const int error = nolink::replace(path_, text)) table::failWrite(error, "Cannot write", path_);
  }

 private:
  std::string path_;
  std::set<std::string> kinds_;
};

std::string owed_path(const std::string& datadir) { return datadir + "sqlimport.owed"; }

}  // namespace

const std::vector<ImportKind>& import_kinds() { return kKinds; }

namespace {

// The statement pieces of a table source: its catalog spelling and its status, plant and
// sort columns, all checked against the catalog.
struct SourceTable {
  std::string table, status, plant;
  std::vector<std::string> order_by;
};

std::optional<SourceTable> source_table(Connection& c, const std::string& name, const std::vector<ColumnInfo>& cols,
                                        bool with_plant, bool sorted) {
  if (!plain_name(text::rtrim(name))) return std::nullopt;
  auto tables = c.tables();
  if (std::holds_alternative<Failure>(tables)) return std::nullopt;
  const auto spelled = find_table(std::get<0>(tables), name);
  const ColumnInfo* status = find_column(cols, "SQLSTATUS");
  const ColumnInfo* plant = find_column(cols, "SQLPLANT");
  if (!spelled || !status || (with_plant && !plant)) return std::nullopt;
  const Dialect& d = c.dialect();
  SourceTable s{quoted(d, *spelled), quoted(d, status->name), plant ? quoted(d, plant->name) : "", {}};
  if (sorted)
    for (const char* col : {"ORDER_", "MATERIAL", "PCODE", "SQLSEQNCE"})
      if (const ColumnInfo* ci = find_column(cols, col)) s.order_by.push_back(quoted(d, ci->name));
  return s;
}

// The statement that moves this plant's rows from one status to another.
std::string status_update(const SourceTable& s, bool with_plant) {
  return "UPDATE " + s.table + " SET " + s.status + " = ? WHERE " + s.status + " = ?" +
         (with_plant ? " AND " + s.plant + " = ?" : "");
}

std::string claimed_path(const std::string& datadir, const std::string& work_table) {
  return datadir + link::sql_batch_list(work_table);
}

// Closes the rows the pull listed, one by one; the list goes once every row is closed.
Outcome<long> complete_claimed(Connection& c, const SourceTable& s, const std::string& plant, const std::string& path) {
  ClaimedRows claimed(path);
  long closed = 0;
  for (const ClaimedRow& row : claimed.rows()) {
    std::vector<Param> params = {std::string("C"), std::string("P")};
    if (!plant.empty()) params.push_back(plant);
    const std::string where = key_conditions(c.dialect(), claimed.columns(), row.key, params);
    auto done = c.run(status_update(s, !plant.empty()) + where, params);
    if (auto* f = std::get_if<Failure>(&done)) return *f;
    closed += std::get<long>(done);
  }
  claimed.remove();
  return closed;
}

std::optional<std::string> catalog_procedure(Connection& c, const std::string& name) {
  const std::string want = text::trim(name);
  if (!plain_name(want)) return std::nullopt;
  auto procs = c.procedures();
  if (std::holds_alternative<Failure>(procs)) return std::nullopt;
  for (const std::string& p : std::get<0>(procs))
    if (text::upper(p) == text::upper(want)) return p;
  return std::nullopt;
}

std::unique_ptr<table::Table> open_work_table(const std::string& path) {
  try {
    return table::Table::open(table::resolvePath(path), {});
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The work-table values of a fetched row; the reason when the row does not fit the table.
std::optional<std::string> work_values(table::Table& work, const std::vector<std::pair<int, int>>& map,
                                       const std::vector<std::optional<std::string>>& row,
                                       std::vector<std::pair<int, Value>>& values) {
  for (const auto& [field, col] : map) {
    const table::FieldDef& f = work.layout().fields[static_cast<size_t>(field)].def;
    const Value v = field_value(f, row[static_cast<size_t>(col)]);
    // A text longer than its field would be cut short: the row waits instead.
    if (v.isText() && (f.type == 'C' || f.type == 'V') && text::rtrim(v.asText()).size() > static_cast<size_t>(f.width))
      return text::trim(f.name) + " is wider than " + std::to_string(f.width);
    try {
      values.emplace_back(field, work.normalize(field, v));
    } catch (const std::exception& e) {
      return text::trim(f.name) + ": " + e.what();
    }
  }
  return std::nullopt;
}

}  // namespace

void SqlMethods::getsqlimportdata2(Connection& c, const std::string& source, const std::string& work_table,
                                   const std::string& set_procedure) {
  const Configuration& cfg = host_.cfg();
  const std::string plant = text::trim(cfg.importsqlplant);
  const bool with_plant = !plant.empty();
  // Rows are claimed only while the work table can take them.
  std::unique_ptr<table::Table> work = open_work_table(host_.datadir() + work_table + ".dbf");
  if (!work) return;
  Rows fetched;
  std::optional<ClaimedRows> claimed;
  KeyColumns key;
  if (unused(set_procedure)) {
    auto listed = c.columns(text::rtrim(source));
    if (std::holds_alternative<Failure>(listed) || std::get<0>(listed).empty()) return;
    const auto& cols = std::get<0>(listed);
    const auto s = source_table(c, source, cols, with_plant, work_table == "imp_ord");
    if (!s) {
      log_failure(importsqlerror, kPullFailed, refused(source + " is not a usable table of the data source"));
      return;
    }
    key = key_columns(cols, find_column(cols, "SQLSTATUS")->name);
    std::vector<Param> claim = {std::string("P"), std::string("N")};
    if (with_plant) claim.push_back(plant);
    auto done = c.run(status_update(*s, with_plant), claim);
    if (auto* f = std::get_if<Failure>(&done)) {
      log_failure(importsqlerror, kPullFailed, *f);
      return;
    }
    std::string select = "SELECT * FROM " + s->table + " WHERE " + s->status + " = ?";
    std::vector<Param> params = {std::string("P")};
    if (with_plant) {
      select += " AND " + s->plant + " = ?";
      params.push_back(plant);
    }
    for (size_t i = 0; i < s->order_by.size(); ++i) select += (i ? ", " : " ORDER BY ") + s->order_by[i];
    auto rows = c.execute(select, params);
    if (auto* f = std::get_if<Failure>(&rows)) {
      log_failure(importsqlerror, kPullFailed, *f);
      return;
    }
    fetched = std::move(std::get<Rows>(rows));
    claimed.emplace(claimed_path(host_.datadir(), work_table));
    claimed->reset(key);
  } else {
    const auto proc = catalog_procedure(c, source);
    if (!proc) {
      log_failure(importsqlerror, kPullFailed, refused(source + " is not a procedure of the data source"));
      return;
    }
    auto rows = c.execute(call_text(c.dialect(), *proc, 0));
    if (auto* f = std::get_if<Failure>(&rows)) {
      log_failure(importsqlerror, kPullFailed, *f);
      return;
    }
    fetched = std::move(std::get<Rows>(rows));
  }
  if (fetched.rows.empty()) return;

  std::vector<std::pair<int, int>> map;  // work field index, result column
  for (const auto& f : work->fields())
    if (const int col = fetched.column(f.name); col >= 0) map.emplace_back(work->fieldIndex(f.name), col);
  for (size_t r = 0; r < fetched.rows.size(); ++r) {
    const std::optional<KeyValues> row_key = claimed ? key_of(key, fetched, r) : std::nullopt;
    std::vector<std::pair<int, Value>> values;
    std::optional<std::string> refusal = work_values(*work, map, fetched.rows[r], values);
    uint32_t recno = 0;
    if (!refusal) try {
        recno = work->append(values);
      } catch (const std::exception& e) {
        refusal = e.what();
      }
    if (refusal) {
      // The row stays claimed at the source for a later pull; the operator hears of it once.
      const std::string which = row_key ? key_text(key, *row_key) : "row " + std::to_string(r + 1);
      if (refused_rows_.insert(source + "|" + which).second)
        host_.warn_text("The " + text::trim(source) + " row " + which + " stays in the data source: " + *refusal);
      continue;
    }
    if (row_key) claimed->add(recno, *row_key);
  }
  if (const int error = claimed ? claimed->save() : 0; error != 0) {
    // Without the list no row could be completed: none is imported, all wait at the source.
    for (const ClaimedRow& row : claimed->rows()) work->setDeleted(row.recno, true);
    host_.warn_text("The list " + claimed_path(host_.datadir(), work_table) + " cannot be written (" +
                    nolink::describe(error) + "): the rows of " + text::trim(source) + " wait in the data source.");
  }
}

void SqlMethods::getsqlimportdata() {
  ActivityKeep keep(host_);
  const Configuration& cfg = host_.cfg();
  OwedCompletions owed(owed_path(host_.datadir()));
  // A work table held by its import processor is in the middle of a batch: nothing of its
  // kind is emptied, claimed or fetched until the batch has ended. So is one that still has
  // the rows of its list (its processor was cut short): the processor finishes them.
  std::set<std::string> held;
  for (const ImportKind& k : kKinds) {
    const std::string keys = claimed_path(host_.datadir(), k.work_table);
    try {
      auto t = table::Table::open(table::resolvePath(host_.datadir() + k.work_table + ".dbf"), {.exclusive = true});
      if (!owed.owed(k.word) && t->recordCount() != 0 && nolink::check(keys) == 0) {
        held.insert(k.work_table);
        continue;
      }
      nolink::remove(host_.datadir() + link::sql_batch_journal(k.work_table));
      t->zap();
    } catch (const std::exception&) {
      held.insert(k.work_table);
      continue;
    }
    // Claimed rows that were listed but never reached their processor come again with this pull.
    if (!owed.owed(k.word)) ClaimedRows(keys).remove();
  }
  if (!host_.verified(Role::Import)) return;
  const std::string dsn = text::trim(cfg.importsql.systemdsn);
  auto c = connect(Role::Import, "Connecting to SQL Server data source " + dsn + " for import data");
  if (!c) return;
  const bool hvac = text::upper(host_.variant()).find("HVAC") != std::string::npos;
  auto skipped = [&](const ImportKind& k) {
    const std::string w = k.word;
    if (held.count(k.work_table)) return true;
    if (hvac && (w == "PART" || w == "ORDER")) return true;
    // The coil source is not processed while coils come from the SQL inventory.
    if (w == "COIL" && cfg.sqlcoildata) return true;
    if (owed.owed(w)) {
      if (!complete(*c, k)) return true;
      owed.set(w, false);
    }
    return false;
  };
  std::vector<const ImportKind*> live;
  for (const ImportKind& k : kKinds)
    if (!skipped(k)) live.push_back(&k);
  for (const ImportKind* k : live)
    if (!unused(cfg.*k->table)) getsqlimportdata2(*c, cfg.*k->table, k->work_table, "");
  for (const ImportKind* k : live)
    if (!unused(cfg.*k->get) && !unused(cfg.*k->set)) getsqlimportdata2(*c, cfg.*k->get, k->work_table, cfg.*k->set);
}

bool SqlMethods::complete(Connection& c, const ImportKind& k) {
  const Configuration& cfg = host_.cfg();
  const std::string plant = text::trim(cfg.importsqlplant);
  Outcome<long> done = 0L;
  if (!unused(cfg.*k.table)) {
    auto listed = c.columns(text::rtrim(cfg.*k.table));
    const auto s = std::holds_alternative<Failure>(listed)
                       ? std::nullopt
                       : source_table(c, cfg.*k.table, std::get<0>(listed), !plant.empty(), false);
    if (!s) {
      done = std::holds_alternative<Failure>(listed) ? std::get<Failure>(listed)
                                                     : refused(cfg.*k.table + " is not a usable table of the data source");
    } else {
      done = complete_claimed(c, *s, plant, claimed_path(host_.datadir(), k.work_table));
    }
  } else if (!unused(cfg.*k.set)) {
    const auto proc = catalog_procedure(c, cfg.*k.set);
    if (!proc) {
      done = refused(cfg.*k.set + " is not a procedure of the data source");
    } else if (auto r = c.execute(call_text(c.dialect(), *proc, 0)); auto* f = std::get_if<Failure>(&r)) {
      done = *f;
    }
  }
  if (auto* f = std::get_if<Failure>(&done)) {
    log_failure(importsqlerror, kCompleteFailed, *f);
    return false;
  }
  // Whatever the source now is, the batch is over: a list left would hold its rows for their
  // processor again.
  ClaimedRows(claimed_path(host_.datadir(), k.work_table)).remove();
  return true;
}

bool SqlMethods::setsqlimportdata(const std::string& kind_word, const std::set<uint32_t>& set_aside) {
  const std::string word = text::upper(text::trim(kind_word));
  const ImportKind* kind = nullptr;
  for (const ImportKind& k : kKinds)
    if (word == k.word) kind = &k;
  if (!kind || !host_.verified(Role::Import)) return false;
  if (!set_aside.empty()) {
    // The completion closes the listed rows: the set-aside ones must be off the list first.
    const std::string path = claimed_path(host_.datadir(), kind->work_table);
    ClaimedRows claimed(path);
    claimed.drop(set_aside);
    if (const int error = claimed.save()) table::failWrite(error, "Cannot write", path);
  }
  ActivityKeep keep(host_);
  const std::string dsn = text::trim(host_.cfg().importsql.systemdsn);
  auto c = connect(Role::Import, "Connecting to SQL Server data source " + dsn + " to complete " + kind_word + " import");
  const bool done = c && complete(*c, *kind);
  if (!done) {
    host_.warn(15219, {kind_word});
    OwedCompletions(owed_path(host_.datadir())).set(kind->word, true);
  }
  return done;
}

}  // namespace vy::sql
