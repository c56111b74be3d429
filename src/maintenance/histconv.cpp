/*
 * Rewrites the history files of four families, and the two export queues, in the layout of their
 * template tables. A `Family` describes each kind and one `Conversion` runs it: it builds the work
 * table `temp`, lists the files, reads each one whole into `rows_`, adjusts the rows and writes
 * them to a new file that replaces the old. The work table's columns fix the layout of `rows_`, so
 * it must exist before a file is read. An error in one file is logged and the run goes on; a full
 * disk ends the whole conversion.
 */
#include "maintenance/histconv.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <set>

#include "frame/folder.h"
#include "frame/prompt.h"
#include "maintenance/expandhist.h"
#include "maintenance/headercheck.h"
#include "maintenance/rebuild.h"
#include "platform/expr/error.h"
#include "platform/expr/format.h"
#include "platform/table/table.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"
#include "settings/datadict.h"

namespace vy::maintenance {

namespace {

namespace fs = std::filesystem;
using table::FieldDef;
using table::Table;
using text::upper;

// The settings that tell the families apart. `Conversion` recognises the production and general
// families by the address of their constants, so a copy would lose their special handling.
struct Family {
  const char* tmpl;
  const char* prefix;
  // Message numbers: the progress title for more than one file, the line for each file, and the
  // closing messages for one and for several skipped files.
  int first, step, one_skipped, many_skipped;
  const char* kind;  // in " is not a valid ... history file. "
  const char* shifts;  // the shift digits of a date's files
  bool today;          // today's file is listed beside the controller dates
};
const Family kProduction{"producti", "PRD", 318, 319, 328, 329, "", "123", false};
const Family kGeneral{"genlhist", "GEN", 335, 336, 337, 338, "GEN ", "0", true};
const Family kSpc{"spcdata", "SPC", 330, 331, 332, 333, "SPC ", "123", false};
const Family kLog{"commlog", "LOG", 339, 340, 341, 342, "LOG ", "0", true};

// Columns the production work table carries beyond a current template, and the columns left
// out of what is written back.
const std::vector<FieldDef> kOldCodes{{"DEL_CODE", 'N', 2}, {"SCRCODE", 'N', 3}};
// Added together when the template has no `DATE_`. `complete_queue` fills the four copies from the
// columns of the same name without the underscore.
const std::vector<FieldDef> kQueueCopies{{"DATE_", 'D', 8},       {"TIME_", 'C', 8},
                                         {"ORDER_", 'C', 20},     {"OPTION_", 'C', 1},
                                         {"STARTLNGTH", 'N', 11, 3}, {"OTH_ADJST", 'N', 11, 3}};
// Added to the work table of the production family. A history file written in a current template's
// layout does not receive those the template lacks.
const std::vector<FieldDef> kQueueMarks{
    {"SQLSTATUS", 'C', 1}, {"WEBSTATUS", 'C', 1}, {"QELSTATUS", 'C', 1}, {"QELRECNO", 'N', 11}};
// Columns the work table may hold but a rewritten queue does not get.
const std::set<std::string> kNotInQueue{"DEL_CODE", "SCRCODE", "ADDRESS", "CHGCTRL", "CHGUSER", "CHGDATE", "CHGGROUP"};
// Sorts by machine, then date, then time. Machine 7 on 5 March 2024 at 08:15:00 gives
// "0072024030508:15:00"; the zeros keep machine 10 after machine 7.
const char* const kMachTime = "STRTRAN(STR(machine,3),' ','0') + DTOS(date) + time";

bool has_field(const std::vector<FieldDef>& fields, const std::string& name) {
  return std::any_of(fields.begin(), fields.end(), [&](const FieldDef& f) { return f.name == name; });
}
bool is_number(const FieldDef& f) { return f.type == 'N' || f.type == 'F'; }

// The largest value (or, below zero, the smallest) a number field holds.
double limit_of(const FieldDef& f, bool negative) {
  // The decimal point and a minus sign each take a place. Width 11 with 3 decimals leaves 7 whole
  // digits, so 9999999.999; below zero it leaves 6, so -999999.999.
  const int whole = f.width - (f.decimals > 0 ? f.decimals + 1 : 0) - (negative ? 1 : 0);
  return (std::pow(10.0, std::max(whole, 0)) - std::pow(10.0, -f.decimals)) * (negative ? -1 : 1);
}
// The formatter fills the text with asterisks when a number does not fit its width, and that is
// what is looked for.
bool fits(const FieldDef& f, double v) { return expr::strText(v, f.width, f.decimals).find('*') == std::string::npos; }

// One family, one run: the outcome, the work table and the ordering flag carry over from file to
// file, so each run needs a new object.
class Conversion {
 public:
  Conversion(Env& env, const Family& family) : env_(env), family_(family) {
    history_ = frame::resolve(env.p.datadir, "HISTORY");
    // Taken once, so a run that passes midnight keeps to one date.
    today_ = Date{env.p.clock->now().jd};
  }

  FamilyOutcome run() {
    const std::string tmpl = frame::resolve(env_.p.datadir, std::string(family_.tmpl) + ".dbf");
    // Without a template there is no layout to convert to, and `ran` stays false.
    if (!table::fileExists(tmpl)) return out_;
    const bool production = &family_ == &kProduction;
    std::vector<std::string> list;
    if (production) {
      // The queues go to the head of the list, so they are written before an expanded history file
      // can switch `ordered_` off.
      for (const char* queue : {"exptfile", "webexport"})
        if (frame::file_exists(env_.p.datadir, std::string(queue) + ".dbf"))
          list.push_back(frame::resolve(env_.p.datadir, std::string(queue) + ".dbf"));
      if (list.empty() && !has_files()) return out_;
    } else if (!has_files()) {
      return out_;
    }
    // Set before the work table is made: when that fails, `convgenhist` still goes on to
    // `queue_adjustments`.
    out_.ran = true;
    if (!make_work_table(tmpl)) return out_;
    const std::vector<Date> dates = controller_dates(env_.p.datadir);
    // Names are listed for every date and shift; those not on disk are passed over in the loop
    // below.
    for (const Date& d : dates)
      for (const char* s = family_.shifts; *s; ++s) list.push_back(file_of(d, *s));
    // Today's file is added only if no controller date is today, since it would then be listed
    // already.
    if (family_.today && std::none_of(dates.begin(), dates.end(), [&](const Date& d) { return d.jd == today_.jd; }) &&
        table::fileExists(file_of(today_, '0')))
      list.push_back(file_of(today_, '0'));
    {
      ProgressBar bar(env_, list.size() > 1 ? family_.first : 0, static_cast<int>(list.size()));
      for (const std::string& path : list) {
        if (!table::fileExists(path)) continue;
        bar.show(family_.step, upper(table::fileStem(path)));
        if (read_only(path)) {
          skip(path, "readonly");
          continue;
        }
        try {
          // False means that nothing was written: the file was refused, which `open_exclusive` has
          // already counted, or it had no rows to convert.
          if (production ? convert_production(path) : convert_daily(path)) ++out_.converted;
        } catch (const XbaseError& e) {
          // Going on would fail for the next files too, so the work table is removed and the error
          // passed to the caller.
          if (disk_full(e)) {
            drop_work_table();
            throw;
          }
          // The file stays as it was: nothing is renamed over it before it is written whole.
          frame::notifyerror(env_.p, env_.log(), path, " Not converted: " + std::string(e.what()));
          ++out_.skipped;
        }
      }
    }
    // The sort tag is only of use during the run; `temp` itself stays on disk.
    if (production && work_->table().tagDef("MACHTIME")) work_->table().deleteTag("MACHTIME");
    work_session_.closeAll();
    if (out_.skipped == 1) frame::ask_message(family_.one_skipped, {}, "stop", {"Ok"});
    if (out_.skipped > 1) frame::ask_message(family_.many_skipped, {}, "stop", {"Ok"});
    return out_;
  }

 private:
  // For the general family and 5 March 2024 this gives "GEN202403050.DBF" in the history folder.
  std::string file_of(const Date& d, char shift) const {
    return frame::resolve(frame::with_slash(history_), family_.prefix + expr::dtos(d) + shift + ".DBF");
  }
  bool has_files() const {
    // A history folder that cannot be opened counts as one without files.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(history_, ec)) {
      const std::string name = upper(e.path().filename().string());
      // The length test comes before `substr`, whose start would otherwise wrap round for a short
      // name.
      if (name.rfind(family_.prefix, 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".DBF") return true;
    }
    return false;
  }

  // A full disk stops the conversion: the work table's rows give their room back.
  void drop_work_table() {
    // The table is closed before its files are removed. An index or memo file that does not exist
    // is no error here.
    work_session_.closeAll();
    const std::string path = frame::resolve(env_.p.datadir, "temp.dbf");
    for (const char* ext : {"cdx", "fpt"}) ::unlink(table::siblingPath(path, ext).c_str());
    ::unlink(path.c_str());
  }

  // Logs and counts in one step, so a caller that gets nothing back from `open_exclusive` must not
  // count the file again.
  void skip(const std::string& path, const std::string& why) {
    frame::notifyerror(env_.p, env_.log(), path, "File " + path + " is " + why + ". ");
    ++out_.skipped;
  }

  // The work table `temp`: the template's columns and tags (the production family's extras and
  // its tag `machtime`), made anew and held exclusively.
  bool make_work_table(const std::string& tmpl) {
    std::vector<table::TagDef> tags;
    try {
      auto t = Table::open(tmpl, {.readOnly = true, .withoutIndex = true});
      // Kept apart from the widened list below, because production files under a current template
      // are written back with exactly these columns.
      template_fields_ = t->fields();
      tags = t->tags();
    } catch (const XbaseError& e) {
      frame::notifyerror(env_.p, env_.log(), tmpl, std::string(" ") + e.what());
      return false;
    }
    std::vector<FieldDef> fields = template_fields_;
    // Adds only what the template lacks, so a column it defines keeps the template's type and
    // width.
    const auto add = [&](const std::vector<FieldDef>& more) {
      for (const FieldDef& f : more)
        if (!has_field(fields, f.name)) fields.push_back(f);
    };
    if (&family_ == &kProduction) {
      // A template is current when it has neither old code column. They are then added to the work
      // table only, to carry the old values as far as `expandhist`.
      current_ = !has_field(fields, "DEL_CODE") && !has_field(fields, "SCRCODE");
      if (current_) add(kOldCodes);
      if (!has_field(fields, "DATE_")) add(kQueueCopies);
      add(kQueueMarks);
    } else if (&family_ == &kGeneral) {
      // Carried along so that `move_reclaimed` can read it; `convert_daily` leaves it out of the
      // written file.
      add({{"RECLAIMED", 'N', 11, 3}});
    }
    const std::string path = frame::resolve(env_.p.datadir, "temp.dbf");
    try {
      Table::create(path, fields, {}, true);
      ::unlink(table::siblingPath(path, "cdx").c_str());
      // Held for the whole run, since `fill_work_table` empties and refills it for each production
      // file.
      work_ = &work_session_.use(path, {.alias = "TEMP", .exclusive = true, .withoutIndex = true});
      for (const table::TagDef& tag : tags) work_->table().createTag(tag.name, tag.keyExpr, tag.forExpr, tag.descending);
      if (&family_ == &kProduction) work_->table().createTag("MACHTIME", kMachTime);
    } catch (const XbaseError& e) {
      if (disk_full(e)) {
        drop_work_table();
        throw;
      }
      frame::notifyerror(env_.p, env_.log(), path, std::string(" ") + e.what());
      work_session_.closeAll();
      return false;
    }
    // Taken from the table as created: a position in a `HistRow` is a position in this list, and
    // `rows_.col` finds it by name.
    rows_.fields = work_->table().fields();
    return true;
  }

  // The file held exclusively, or nothing with its block written.
  std::unique_ptr<Table> open_exclusive(const std::string& path, const std::string& not_valid) {
    try {
      return Table::open(path, {.exclusive = true, .withoutIndex = true});
    } catch (const XbaseError& e) {
      // A full disk must reach `run`, so it is not turned into a skipped file.
      if (disk_full(e)) throw;
      const int code = e.code();
      // These three codes are logged as "in use", and the others with the caller's text.
      skip(path, code == 108 || code == 109 || code == 1705 ? "in use" : not_valid);
      return nullptr;
    }
  }

  // The file's rows in the work table's layout; blank numbers stay null.
  void read_rows(Table& file, const std::function<void(Table&, const std::string&, HistRow&)>& derive = {}) {
    rows_.rows.clear();
    // Columns are matched by name once per file. A work column the file lacks stays null, and a
    // file column without a work column is dropped.
    std::vector<std::pair<int, int>> pairs;  // work column, file field
    const auto& layout = file.layout().fields;
    for (size_t j = 0; j < rows_.fields.size(); ++j) {
      const int i = file.fieldIndex(rows_.fields[j].name);
      if (i >= 0 && !layout[i].system) pairs.emplace_back(static_cast<int>(j), i);
    }
    std::string rec;
    for (uint32_t r = 1, n = file.recordCount(); r <= n && file.read(r, rec); ++r) {
      // Deleted records are not carried over, so the rewritten file is without them.
      if (Table::deleted(rec)) continue;
      HistRow row(rows_.fields.size());
      for (const auto& [j, i] : pairs) {
        const table::Field& f = layout[i];
        // Blank means that no other character stands before the field's end: for width 3 at offset
        // 10, the first one is at 13 or later, or there is none. Null keeps such a field from
        // being written back as 0.
        if (is_number(f.def) &&
            rec.find_first_not_of(' ', f.offset) >= f.offset + static_cast<uint32_t>(f.def.width))
          continue;  // never written
        row[j] = table::convertValue(file.value(rec, i), rows_.fields[j]);
      }
      // Called after the plain copy, so what it derives replaces what was copied.
      if (derive) derive(file, rec, row);
      rows_.rows.push_back(std::move(row));
    }
  }

  // What the old record layout leaves to derive before the rows meet the work table: times,
  // produced lengths and the typed reason codes from the old delay and scrap codes.
  void derive_old(Table& file, const std::string& rec, HistRow& row) {
    // A column the file does not have gives an empty value, so the rules below need no test of
    // their own for it.
    const auto get = [&](const char* name) {
      const int i = file.fieldIndex(name);
      return i < 0 ? Value() : file.value(rec, i);
    };
    // Asterisks are what a number field holds after an overflow. The raw record is examined,
    // because the converted value would not show them.
    const auto stars = [&](const char* name) {
      const int i = file.fieldIndex(name);
      if (i < 0) return false;
      const table::Field& f = file.layout().fields[i];
      return rec.compare(f.offset, f.def.width, std::string(f.def.width, ' ')) != 0 &&
             rec.substr(f.offset, f.def.width).find('*') != std::string::npos;
    };
    // A value whose column the work table lacks is dropped without a message.
    const auto put = [&](const char* name, const Value& v) {
      if (const int c = rows_.col(name); c >= 0) row[c] = v;
    };
    const std::string type = trimmed(get("TYPE")), reason = trimmed(get("REASON"));
    put("DURATION", Value::number(get("DOWNTIME").asNumber()));
    const double footage = get("FOOTAGE").asNumber();
    // Stays 0 when the row has neither footage nor quantity times length. It is rounded below
    // because the scrap rule compares it with the stored footage, and a difference past the third
    // decimal would look like scrap.
    double totlength = 0;
    if (footage > 0 || get("QTY").asNumber() * get("LENGTH").asNumber() != 0) {
      // As the field stores it, three decimals.
      totlength = std::round(produced_length(get("VERSION").asText(), get("QTY").asNumber(), get("LENGTH").asNumber(),
                                             trimmed(get("OPTION")), numeric(get("PATTERN"))) * 1000) / 1000;
      put("TOTLENGTH", Value::number(totlength));
    }
    // An overflowed code becomes the largest its column holds: 99 for the two digits of
    // `DEL_CODE`, 999 for the three of `SCRCODE`.
    const double delay = stars("DEL_CODE") ? 99 : get("DEL_CODE").asNumber();
    const double scrap = stars("SCRCODE") ? 999 : get("SCRCODE").asNumber();
    // Puts the same number into the row, over what the plain copy took from the asterisks.
    if (stars("DEL_CODE")) put("DEL_CODE", Value::number(delay));
    if (stars("SCRCODE")) put("SCRCODE", Value::number(scrap));
    const Value del_reason = get("DEL_REASON");
    // The rules exclude each other and the first that applies wins; a row that meets none keeps
    // its code columns as copied.
    if (type == "3" || type == "7" || type == "T" || (type == "E" && reason == "R")) {
      put("CODE_TYPE", Value::text("D"));
      put("CODE_VAL", Value::number(delay));
      put("CODE_DESC", del_reason);
    } else if (type == "1" && footage != totlength && reason != "X") {
      // Type "1" rows get a scrap code only where footage and produced length differ. No
      // description is set, unlike in the other three cases.
      put("CODE_TYPE", Value::text("S"));
      put("CODE_VAL", Value::number(scrap));
    } else if (type == "2" && reason == "L") {
      put("CODE_TYPE", Value::text("C"));
      put("CODE_DESC", del_reason);
    } else if (type == "8" && reason == "Q") {
      put("CODE_TYPE", Value::text("Q"));
      put("CODE_DESC", del_reason);
    }
  }

  // Numbers too large for their fields become the largest the field holds; `lb_ft` and
  // `cost_lb` are held to 999.999 and 9999.99. Each change is logged in one block a file.
  void clamp(const std::string& path, bool production) {
    // One entry a change, joined at the end into a single log block.
    std::vector<std::string> changed;
    const int lb_ft = rows_.col("LB_FT"), cost_lb = rows_.col("COST_LB");
    for (size_t r = 0; r < rows_.rows.size(); ++r) {
      HistRow& row = rows_.rows[r];
      const auto set = [&](size_t c, double to) {
        // The text is made before the value is replaced, since it names the old number. The row
        // number is the place in `rows_`, not the record number in the file.
        changed.push_back(rows_.fields[c].name + " of row " + std::to_string(r + 1) + " (" +
                          expr::numberText(row[c].asNumber()) + ") stored as " + expr::numberText(to));
        row[c] = Value::number(to);
      };
      // These two limits hold even where the field is wide enough for more, so they come before
      // the general test.
      if (production && lb_ft >= 0 && row[lb_ft].asNumber() >= 1000) set(lb_ft, 999.999);
      if (production && cost_lb >= 0 && row[cost_lb].asNumber() >= 10000) set(cost_lb, 9999.99);
      // Nulls are left alone. In a field of width 3 without decimals, 1200 becomes 999.
      for (size_t c = 0; c < rows_.fields.size(); ++c)
        if (is_number(rows_.fields[c]) && !row[c].isNull() && !fits(rows_.fields[c], row[c].asNumber()))
          set(c, limit_of(rows_.fields[c], row[c].asNumber() < 0));
    }
    if (changed.empty()) return;
    std::string text = " Values too large for their fields were stored as the largest they hold: ";
    for (size_t i = 0; i < changed.size(); ++i) text += (i ? "; " : "") + changed[i];
    frame::notifyerror(env_.p, env_.log(), path, text);
  }

  // Each row at its own place: three rows give 0, 1, 2.
  std::vector<size_t> stored_order() const {
    std::vector<size_t> order(rows_.rows.size());
    std::iota(order.begin(), order.end(), size_t{0});
    return order;
  }

  // The rows into the work table, and the order they are written back in: the work table's
  // order `machtime` until an expansion has run, then the order they were stored in.
  std::vector<size_t> fill_work_table(bool ordered) {
    Table& t = work_->table();
    // The tag is built once over the whole file, which is quicker than entry by entry.
    if (t.tagDef("MACHTIME")) t.deleteTag("MACHTIME");
    // Emptied for each file, so record numbers begin at 1 again; the order read below relies on
    // that.
    t.zap();
    std::vector<int> columns, places;
    // `places` turns a column of `rows_` into the table's own field number, which `append`
    // expects.
    for (size_t c = 0; c < rows_.fields.size(); ++c) {
      columns.push_back(static_cast<int>(c));
      places.push_back(t.fieldIndex(rows_.fields[c].name));
    }
    for (const HistRow& row : rows_.rows) {
      std::vector<std::pair<int, Value>> values;
      for (auto& [to, v] : values_of(row, columns, rows_.fields)) values.emplace_back(places[to], std::move(v));
      t.append(values);
    }
    t.createTag("MACHTIME", kMachTime);
    // Once an expansion has run, the rows keep their order in `rows_`; the work table has been
    // filled all the same.
    if (!ordered) return stored_order();
    std::vector<size_t> order;
    work_->setOrder("MACHTIME");
    // Rows were appended in the order of `rows_`, so record 3 is row index 2.
    for (work_->goTop(); !work_->eof(); work_->skip()) order.push_back(work_->recno() - 1);
    work_->setOrder("");
    return order;
  }

  // The row's values for the fields `to` (the work column of each in `columns`), converted to
  // them; blank numbers are left out.
  static std::vector<std::pair<int, Value>> values_of(const HistRow& row, const std::vector<int>& columns,
                                                      const std::vector<FieldDef>& to) {
    // The first number of a pair is an index into `to`, not a field number of a table; both
    // callers translate it through `places`. A column of -1, a field with no work column, is left
    // out.
    std::vector<std::pair<int, Value>> values;
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] >= 0 && !row[columns[i]].isNull())
        values.emplace_back(static_cast<int>(i), table::convertValue(row[columns[i]], to[i]));
    return values;
  }

  // Writes the rows, in `order`, to a new file of the chosen fields, then renames it over `path`.
  void write_back(const std::string& path, const std::vector<FieldDef>& fields, const std::vector<size_t>& order) {
    std::vector<int> columns;
    for (const FieldDef& f : fields) columns.push_back(rows_.col(f.name));
    // The rows come from memory, so the old file need not be read again while the new one is
    // written.
    settings::replaceTable(path, fields, [&](Table& neu) {
      std::vector<int> places;
      for (size_t i = 0; i < fields.size(); ++i) places.push_back(neu.fieldIndex(fields[i].name));
      // `order` holds indexes into `rows_`, so no row may be added, removed or moved between
      // making it and this loop.
      for (size_t r : order) {
        std::vector<std::pair<int, Value>> values;
        for (auto& [to, v] : values_of(rows_.rows[r], columns, fields)) values.emplace_back(places[to], std::move(v));
        neu.append(values);
      }
    });
  }

  std::vector<FieldDef> fields_except(const std::vector<FieldDef>& fields, const std::set<std::string>& out) const {
    std::vector<FieldDef> kept;
    for (const FieldDef& f : fields)
      if (!out.count(f.name)) kept.push_back(f);
    return kept;
  }

  // Returns true only when the file was replaced. `file` stays open until the return, so it is
  // held exclusively from reading to replacement.
  bool convert_production(const std::string& path) {
    const std::string stem = upper(table::fileStem(path));
    const bool queue = stem == "EXPTFILE" || stem == "WEBEXPORT";
    std::unique_ptr<Table> file = open_exclusive(path, "not a valid history file");
    if (!file) return false;
    // An empty history file is left as it is, but an empty queue is still rewritten so that it
    // gets its new columns.
    if (file->recordCount() == 0 && !queue) return false;
    const std::vector<FieldDef> had = file->fields();
    // One of these four columns is enough to mark the newer layout.
    const bool old_layout = std::none_of(had.begin(), had.end(), [](const FieldDef& f) {
      return f.name == "TOTLENGTH" || f.name == "DURATION" || f.name == "GOOD" || f.name == "PLANTNAME";
    });
    // Expansion also needs a current template and a history file: a queue in the old layout is
    // copied without it.
    const bool expand = old_layout && stem.rfind("PRD", 0) == 0 && current_;
    if (expand) read_rows(*file, [&](Table& t, const std::string& rec, HistRow& row) { derive_old(t, rec, row); });
    else read_rows(*file);
    if (rows_.rows.empty() && !queue) return false;
    if (expand) {
      expandhist(env_, rows_, stem);
      // Stays off for the remaining files of the run, including those that need no expansion.
      ordered_ = false;
    }
    clamp(path, true);
    // Follows `clamp`, so the work table is filled with numbers that fit its fields.
    const std::vector<size_t> order = fill_work_table(ordered_);
    if (!queue) {
      // A current template gives the exact layout. An older one still has a code column of its
      // own, and the file then gets every work column.
      write_back(path, current_ ? template_fields_ : rows_.fields, order);
      return true;
    }
    // Changes values in place and moves no row, so `order` stays good although it was made before.
    complete_queue();
    std::set<std::string> out = kNotInQueue;
    // `SQLSTATUS` stays in `EXPTFILE` only.
    if (stem == "WEBEXPORT") out.insert("SQLSTATUS");
    write_back(path, fields_except(rows_.fields, out), order);
    return true;
  }

  // The queue's coil adjustments out of `reclaimed`, and its copies of date, time, order and
  // option where they are empty.
  void complete_queue() {
    const int type = rows_.col("TYPE"), reason = rows_.col("REASON"), reclaimed = rows_.col("RECLAIMED"),
              adjust = rows_.col("OTH_ADJST"), date_ = rows_.col("DATE_");
    for (HistRow& row : rows_.rows) {
      // A coil adjustment of 12.5 in `RECLAIMED` ends as 12.5 in `OTH_ADJST` and 0 in `RECLAIMED`,
      // so it is not held twice.
      if (trimmed(row[type]) == "G" && trimmed(row[reason]) == "C" && reclaimed >= 0 && row[reclaimed].asNumber() > 0) {
        row[adjust] = row[reclaimed];
        row[reclaimed] = Value::number(0);
      }
      // The date decides for all four copies: a row whose `DATE_` is filled keeps its other three,
      // even if one of them is empty.
      if (row[date_].asDate().empty())
        for (const char* f : {"DATE", "TIME", "ORDER", "OPTION"})
          if (const int from = rows_.col(f); from >= 0) row[rows_.col(std::string(f) + "_")] = row[from];
    }
  }

  // For the three families other than production. The work table gives only its columns here: no
  // rows go into it, and the stored order is kept. Files without rows are rewritten too.
  bool convert_daily(const std::string& path) {
    std::unique_ptr<Table> file = open_exclusive(path, std::string("not a valid ") + family_.kind + "history file");
    if (!file) return false;
    read_rows(*file);
    std::vector<FieldDef> fields = rows_.fields;
    if (&family_ == &kGeneral) {
      // Must come before the column is left out, or the adjustments would be lost with it.
      move_reclaimed();
      fields = fields_except(fields, {"RECLAIMED"});
    }
    clamp(path, false);
    write_back(path, fields, stored_order());
    return true;
  }

  // Coil adjustments ("G" rows of reason "C") kept in `reclaimed` move to `oth_adjst`.
  void move_reclaimed() {
    // The source is not set to zero, unlike in `complete_queue`, because `RECLAIMED` is not
    // written back.
    const int type = rows_.col("TYPE"), reason = rows_.col("REASON"), reclaimed = rows_.col("RECLAIMED"),
              adjust = rows_.col("OTH_ADJST");
    if (type < 0 || reason < 0 || reclaimed < 0 || adjust < 0) return;
    for (HistRow& row : rows_.rows)
      if (trimmed(row[type]) == "G" && trimmed(row[reason]) == "C" && row[reclaimed].asNumber() > 0)
        row[adjust] = row[reclaimed];
  }

  Env& env_;
  const Family& family_;
  std::string history_;
  Date today_;
  FamilyOutcome out_;
  // A session of its own, so closing everything in it leaves the work areas of `env_` open.
  table::Session work_session_;
  // Points to the work area of `temp` in `work_session_`; set by `make_work_table` and not to be
  // used after `closeAll`.
  table::WorkArea* work_ = nullptr;
  std::vector<FieldDef> template_fields_;
  // Both matter to the production family alone: whether its template is current, and whether rows
  // are still sorted by `MACHTIME`.
  bool current_ = true, ordered_ = true;
  // The rows of the file in hand; `read_rows` clears them and keeps the column list.
  HistRows rows_;
};

// After the general family: the export queue gets `oth_adjst`, and its coil adjustments move
// out of `reclaimed`.
void queue_adjustments(Env& env) {
  if (!frame::file_exists(env.p.datadir, "exptfile.dbf")) return;
  const std::string path = frame::resolve(env.p.datadir, "exptfile.dbf");
  try {
    auto t = Table::open(path, {.exclusive = true, .withoutIndex = true});
    std::vector<FieldDef> fields = t->fields();
    // The column's presence marks the work as done. A production run that rewrote the queue has
    // normally added it already, so a second call changes nothing.
    if (has_field(fields, "OTH_ADJST")) return;
    fields.push_back({"OTH_ADJST", 'N', 11, 3});
    const std::vector<table::TagDef> tags = t->tags();
    const int type = t->fieldIndex("TYPE"), reason = t->fieldIndex("REASON"), reclaimed = t->fieldIndex("RECLAIMED");
    // The adjustments move in the copy that adds the column, so it never stands without them.
    settings::restructure(std::move(t), path, fields, tags,
                          [&](Table& old, const std::string& rec, Table& neu, std::vector<std::pair<int, Value>>& values) {
                            // Without these three columns no adjustment can be recognised; the
                            // rows are copied as they are and only the column is added.
                            if (type < 0 || reason < 0 || reclaimed < 0) return;
                            const double moved = old.value(rec, reclaimed).asNumber();
                            if (trimmed(old.value(rec, type)) != "G" || trimmed(old.value(rec, reason)) != "C" || moved <= 0)
                              return;
                            const int to = neu.fieldIndex("RECLAIMED");
                            // The copied amount is taken out first, so that `RECLAIMED` has one
                            // value in the list, the zero added next.
                            std::erase_if(values, [&](const auto& v) { return v.first == to; });
                            values.emplace_back(to, Value::number(0));
                            values.emplace_back(neu.fieldIndex("OTH_ADJST"), Value::number(moved));
                          });
  } catch (const XbaseError& e) {
    // A full disk goes on to the caller, as in `Conversion::run`; other errors are logged and
    // leave the family's outcome unchanged.
    if (disk_full(e)) throw;
    frame::notifyerror(env.p, env.log(), path, " Column oth_adjst not added: " + std::string(e.what()));
  }
}

}  // namespace

FamilyOutcome convhist(Env& env) { return Conversion(env, kProduction).run(); }
FamilyOutcome convgenhist(Env& env) {
  FamilyOutcome out = Conversion(env, kGeneral).run();
  // Follows the family's run, whose work table is closed by then, and does not depend on how many
  // files were converted.
  if (out.ran) queue_adjustments(env);
  return out;
}
FamilyOutcome convspchist(Env& env) { return Conversion(env, kSpc).run(); }
FamilyOutcome convloghist(Env& env) { return Conversion(env, kLog).run(); }

// A braced list is evaluated from left to right, so the families run in this order, production
// with the queues first. A full disk in one of them throws past the rest, and no outcomes are
// returned.
std::vector<FamilyOutcome> convert_history(Env& env) {
  return {convhist(env), convgenhist(env), convspchist(env), convloghist(env)};
}

}  // namespace vy::maintenance
