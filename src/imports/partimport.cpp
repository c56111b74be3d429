#include "imports/partimport.h"

#include <unistd.h>

#include <cmath>
#include <map>
#include <optional>

#include "frame/editlock.h"
#include "frame/ids.h"
#include "frame/tables.h"
#include "imports/delimited.h"
#include "imports/entry.h"
#include "imports/importfiles.h"
#include "imports/orderimport.h"
#include "imports/tooling.h"
#include "machinedata/fingerprint.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

using text::trim;

Value T(const std::string& s) { return Value::text(s); }
Value N(double n) { return Value::number(n); }

// The value as a field of 3 decimals stores it.
double stored(double v) { return std::round(v * 1000) / 1000; }

std::string without_marks(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\'' && c != '`' && c != '$' && c != '~' && c != '"') out += c;
  return trim(out);
}

bool is_units(const std::string& part_num) { return text::upper(part_num).starts_with("UNITS="); }

using TakenFile = Journal::Taken;

// The controller of the current `poll` row, whose screen shows a part-in-use warning; 0 none.
double current_poll_machine(link::vycomm& e) {
  table::WorkArea* poll = e.session.find("poll");
  return poll && !poll->eof() ? poll->field("machine").asNumber() : 0;
}

bool shape_file(const std::string& path) {
  const nolink::File f = nolink::open(path, O_RDONLY);
  char head[5] = {};
  return f && ::read(f.fd(), head, 5) == 5 && std::string(head, 5) == "\"PD\",";
}

std::vector<PartRow> rows_of(table::WorkArea& area) {
  std::vector<PartRow> rows;
  for (area.setOrder(""), area.goTop(); !area.eof(); area.skip())
    if (!area.isDeleted()) rows.push_back(read_part_row(area));
  return rows;
}

// The shape rows, tooled: the operations to apply, or nothing after result 10 or 11.
std::vector<PartRow> tooled_rows(link::vycomm& e, table::WorkArea& def, const std::vector<table::FieldDef>& imp_fields) {
  table::WorkArea* caller = e.session.current();
  table::WorkArea& xmp = e.session.createCursor("XMP_PART", xmp_part_fields(imp_fields));
  for (def.goTop(); !def.eof(); def.skip()) {
    std::vector<std::pair<std::string, Value>> values;
    for (const char* f : {"part_num", "option_", "pcodegrp", "length", "pnchtype", "holesize", "holewidth", "offset",
                          "x_refalpha", "y_offset", "y_refalpha", "pcode"})
      values.emplace_back(f, def.field(f));
    values.emplace_back("pnchname", T(def.field("pnchname").asText().substr(0, 20)));
    xmp.append(values);
  }
  const int code = assigntools(e, xmp);
  std::vector<PartRow> rows;
  if (code == 0 || code == kPartsFailed) rows = rows_of(xmp);
  for (PartRow& r : rows) r.recno = 0;
  e.session.close("XMP_PART");
  if (caller) e.session.select(caller->number());
  if (code != 0) display_import_error(e, code, {});
  return rows;
}

// `process_imp_part`, in slices: part by part, each under its edit lock.
class Applier {
 public:
  // `keep` gets the rows of a part another user holds, at once (they wait for a later run).
  // `locked` gets each part once its edit lock is taken, before it is written.
  Applier(link::vycomm& e, std::vector<PartRow> rows, Journal* journal = nullptr, int stage = 0,
          std::function<void(const std::vector<PartRow>&)> keep = {},
          std::function<void(const std::string&)> locked = {})
      : e_(e), rows_(std::move(rows)), journal_(journal), stage_(stage), keep_(std::move(keep)),
        locked_(std::move(locked)) {
    disable_messages_ = ini_on(e.program, "VyCommon", "DisableImportMessages");
    for (PartRow& r : rows_) {
      r.part_num = without_marks(r.part_num);
      if (r.part_num.empty() && !trim(r.macro).empty()) r.part_num = without_marks(r.macro);
    }
    e_.updatevalue("Processing Parts Import File   ", "0%");
  }

  // True when every row is applied; false when a part would start after the deadline.
  bool apply(std::chrono::steady_clock::time_point deadline) {
    frame::TableUse parts(e_.program, e_.session, "parts", std::string("part_num"));
    frame::TableUse punches(e_.program, e_.session, "punches", std::string("part_num"));
    // Open for the slice, so that each part's lock finds it open and puts back a position
    // on a row: an open or a return to the end walks past every released lock row.
    frame::TableUse locks(e_.program, e_.session, "partlock");
    if (!parts.ok() || !punches.ok() || !locks.ok()) return true;
    const size_t first = next_;
    while (next_ < rows_.size()) {
      if (next_ > first && std::chrono::steady_clock::now() >= deadline) return false;
      const size_t end = group_end(next_);
      // A part is written whole again when its writing was cut short by a kill.
      const Journal::Step step = journal_ ? journal_->step(stage_, next_) : Journal::Step::Fresh;
      if (is_units(rows_[next_].part_num)) {
        factor_ = expr::valText(rows_[next_].part_num.substr(6));
      } else if (step != Journal::Step::Done) {
        if (journal_ && !journal_->begin(stage_, next_)) return false;
        apply_part(parts.area(), punches.area(), locks.area(), next_, end);
      }
      next_ = end;
      const int pct = static_cast<int>(100 * next_ / rows_.size());
      if (pct >= shown_ + 5) e_.updatevalue("Processing Parts Import File   ", std::to_string(shown_ = pct) + "%");
    }
    return true;
  }
  const std::vector<uint32_t>& refused_recnos() const { return refused_recnos_; }

 private:
  size_t group_end(size_t i) const {
    if (is_units(rows_[i].part_num)) return i + 1;
    size_t j = i + 1;
    while (j < rows_.size() && rows_[j].part_num == rows_[i].part_num) ++j;
    return j;
  }

  static std::string padded(table::WorkArea& a, const std::string& s) {
    std::string key = s;
    const int width = a.table().fields()[a.table().fieldIndex("part_num")].width;
    key.resize(static_cast<size_t>(width), ' ');
    return key;
  }

  // The group's values as stored, or nothing when one does not fit its field.
  std::optional<std::vector<PartRow>> scaled(size_t from, size_t to) const {
    std::vector<PartRow> ops(rows_.begin() + static_cast<long>(from), rows_.begin() + static_cast<long>(to));
    for (PartRow& r : ops) {
      r.length = stored(r.length * factor_), r.offset = stored(r.offset * factor_), r.y_offset = stored(r.y_offset * factor_);
      if (std::fabs(r.length) > frame::field_limit(9, 3) || std::fabs(r.offset) > frame::field_limit(8, 3) ||
          std::fabs(r.y_offset) > frame::field_limit(8, 3))
        return std::nullopt;
    }
    return ops;
  }

  void apply_part(table::WorkArea& parts, table::WorkArea& punches, table::WorkArea& locks, size_t from, size_t to) {
    const std::string part = rows_[from].part_num;
    const std::optional<std::vector<PartRow>> ops = scaled(from, to);
    if (!ops) return display_import_error(e_, kNumberTooLarge, part);
    if (locks.eof() && locks.recordCount() > 0) locks.go(1);
    std::string owner;
    if (!frame::EditOnPart(e_.program, e_.session, part, "C", false, true, &owner)) {
      if (!disable_messages_) e_.display_message("Warning", true, true, current_poll_machine(e_), 10196, {owner}, true);
      for (const PartRow& r : *ops)
        if (r.recno) refused_recnos_.push_back(r.recno);
      if (keep_) keep_(*ops);
      return;
    }
    if (locked_) locked_(part);
    write_part(parts, punches, *ops);
    frame::EditOffPart(e_.program, e_.session, part, "C", true);
  }

  void write_part(table::WorkArea& parts, table::WorkArea& punches, const std::vector<PartRow>& ops) {
    const PartRow& head = ops.front();
    const std::string key = padded(parts, head.part_num);
    const bool macro = !trim(head.macro).empty() && trim(head.macro) == head.part_num;
    const std::vector<std::pair<std::string, Value>> values{
        {"part_num", T(head.part_num)}, {"length", N(head.length)},
        {"option", T(head.option)},     {"permanent", Value::logical(head.permanent)},
        {"imp_date", Value::date(Date{e_.program.clock->now().jd})}, {"macro", Value::logical(macro)}};
    if (parts.seek(T(key))) {
      parts.replace(values);
      for (bool more = punches.seek(T(key)); more && !punches.eof() && punches.field("part_num").asText() == key;) {
        punches.deleteRecord();
        punches.skip();
      }
    } else {
      parts.append(values);
    }
    const uint32_t part_row = parts.recno();
    machinedata::PatternSums sums;
    int sequence = 0;
    for (const PartRow& r : ops) {
      frame::append_with_id(e_.program, e_.session, "Z",
                            {{"part_num", T(head.part_num)}, {"tool", N(r.tool)}, {"offset", N(r.offset)},
                             {"reference", N(r.reference)}, {"mac_name", T(trim(r.macro))},
                             {"macro", Value::logical(!trim(r.macro).empty())}, {"sequence", N(++sequence)},
                             {"y_offset", N(r.y_offset)}, {"y_ref", N(r.y_ref)}});
      sums.add({static_cast<int>(r.tool), static_cast<int>(r.reference), static_cast<int>(r.y_ref), r.offset, r.y_offset});
    }
    parts.go(part_row);
    parts.replace("hash", T(machinedata::fingerprint(sums)));
  }

  link::vycomm& e_;
  std::vector<PartRow> rows_;
  size_t next_ = 0;
  double factor_ = 1;
  int shown_ = 0;
  bool disable_messages_ = false;
  Journal* journal_;
  int stage_;
  std::function<void(const std::vector<PartRow>&)> keep_;
  std::function<void(const std::string&)> locked_;
  std::vector<uint32_t> refused_recnos_;
};

// The lines of rows in the file's layout.
std::string part_lines(link::vycomm& e, const std::vector<table::FieldDef>& fields, const std::vector<PartRow>& rows) {
  table::WorkArea* caller = e.session.current();
  table::WorkArea& keep = e.session.createCursor("PARTRETRY", fields);
  std::string lines;
  for (const PartRow& r : rows) {
    keep.append({{"part_num", T(r.part_num)}, {"length", N(r.length)},   {"option_", T(r.option)},
                 {"tool", N(r.tool)},         {"reference", N(r.reference)}, {"offset", N(r.offset)},
                 {"permanent_", Value::logical(r.permanent)}, {"macro", T(r.macro)},
                 {"y_offset", N(r.y_offset)}, {"y_ref", N(r.y_ref)}});
    lines += delimited_line(keep) + "\r\n";
  }
  e.session.close("PARTRETRY");
  if (caller) e.session.select(caller->number());
  return lines;
}

// Rows refused by a lock, for the next run, in the file's layout.
void keep_for_retry(link::vycomm& e, const std::vector<table::FieldDef>& fields, const std::vector<PartRow>& rows,
                    Journal* journal) {
  const std::string retry = ini::resolve(e.program.datadir + kPartRetryFile);
  if (!rows.empty() && !keep_lines(journal, retry, part_lines(e, fields, rows))) warn(e, 10244, {retry});
}

// The part number a line of a part file gives (the macro name when it has none), cleaned.
std::string part_of(const ColumnIndex& at, const std::vector<std::string>& columns) {
  const std::string part = without_marks(at(columns, "part_num"));
  return part.empty() ? without_marks(at(columns, "macro")) : part;
}

// A part written drops its older rows that wait in the retry file.
void drop_superseded(link::vycomm& e, const std::vector<table::FieldDef>& fields, const std::string& part) {
  const ColumnIndex at(fields);
  drop_waiting_rows(e, ini::resolve(e.program.datadir + kPartRetryFile), fields,
                    [&](const std::vector<std::string>& columns) { return part_of(at, columns) == part; }, "Part " + part);
}

// The lock a line of the retry file waits on.
std::optional<EditLockKey> lock_of_line(const ColumnIndex& at, const std::vector<std::string>& columns) {
  return EditLockKey{"PART", part_of(at, columns), "C", ""};
}

// What the part import refuses in a line beyond what the reader finds.
std::string part_line_fault(const std::vector<table::FieldDef>& fields, const ColumnIndex& at,
                            const std::vector<std::string>& columns, int rollover) {
  if (is_units(trim(at(columns, "part_num")))) return {};
  if (part_of(at, columns).empty()) return "neither a part number nor a macro name";
  return rule_fault(fields, columns,
                    {{"length", Holds::NotNegative}, {"tool", Holds::NotNegative}, {"reference", Holds::NotNegative},
                     {"y_ref", Holds::NotNegative}},
                    rollover);
}

}  // namespace

PartRow read_part_row(table::WorkArea& a) {
  PartRow r;
  r.recno = a.recno();
  r.part_num = a.field("part_num").asText(), r.option = trim(a.field("option_").asText());
  r.macro = trim(a.field("macro").asText());
  r.length = a.field("length").asNumber(), r.tool = a.field("tool").asNumber();
  r.reference = a.field("reference").asNumber(), r.offset = a.field("offset").asNumber();
  r.y_offset = a.field("y_offset").asNumber(), r.y_ref = a.field("y_ref").asNumber();
  r.permanent = a.field("permanent_").asLogical();
  return r;
}

struct PartImport::Run {
  Run(link::vycomm& e, std::vector<PartRow> rows, std::unique_ptr<Journal> j, std::vector<table::FieldDef> f)
      : journal(std::move(j)), fields(std::move(f)),
        applier(e, std::move(rows), journal.get(), 0,
                [&e, this](const std::vector<PartRow>& held) {
                  if (!sql) keep_for_retry(e, fields, held, journal.get());  // the SQL source keeps its rows claimed
                },
                [&e, this](const std::string& part) { drop_superseded(e, fields, part); }) {}
  std::unique_ptr<Journal> journal;  // none for the SQL pull's rows
  std::vector<table::FieldDef> fields;  // of `imp_part`
  std::string kept_activity;
  // The SQL pull's rows stay in `imp_part`, held, until they are applied: the pulls of the
  // ticks between claim nothing of this kind.
  std::unique_ptr<OwnTable> sql;
  std::vector<TakenFile> taken;
  Applier applier;
};

PartImport::PartImport() = default;
PartImport::~PartImport() = default;

void PartImport::parse_partin_file(link::vycomm& e, const std::string& file, bool for_files, bool handed_over) {
  if (e.commgroup != "0") return;
  if (run_) return go_on(e);
  if (xml_stage_has(e, "imp_part")) return;
  frame::Program& p = e.program;
  const bool save = ini_on(p, "VyCommon", "SaveImportFiles");
  const std::string kept_activity = e.activity();
  std::vector<PartRow> rows;
  std::vector<TakenFile> taken;
  std::vector<table::FieldDef> fields;
  std::unique_ptr<OwnTable> held;
  std::unique_ptr<Journal> journal;
  // Under SQL import the pull's batch, when `imp_part` holds one, and else the parts kept for a
  // retry (an XML file's), but no part file.
  const bool under_sql = e.cfg.sqlimport && !for_files;

  if (under_sql) {
    table::WorkArea* caller = e.session.current();
    held = std::make_unique<OwnTable>(e, "imp_part");
    table::WorkArea& area = held->area();
    if (area.recordCount() == 0) {
      held.reset();
    } else {
      if (save) table::copyTo(area, frame::tempfilename(p, "PRT", "D"));
      fields = area.table().fields();
      rows = rows_of(area);
    }
    if (caller) e.session.select(caller->number());
  }
  if (!held) {
    const std::string custom =
        trim(ini::read(ini::resolve(p.datadir + "PartMacro.ini"), "PartinMacro", "CustomImportProg").value_or(""));
    std::string converter;
    if (!custom.empty()) {
      converter = Extensions::converter_path(p, custom);
      if (converter.empty()) return;
    }
    const std::string name = trim(file).empty() ? "PartIn.Del" : trim(file);
    const std::string retry = ini::resolve(p.datadir + kPartRetryFile), errors = ini::resolve(p.datadir + kPartErrorFile);
    journal = open_journal(e, kPartTakenList, name);
    std::vector<TakenFile> files = journal->taken();
    // A run taken up after a kill reads what the killed run read and nothing else.
    if (!journal->applying()) {
      // a link there is refused; parts that wait on locks still held are tried at the pace
      if (nolink::check(retry) == 0 &&
          (!retry_taken_ || std::chrono::steady_clock::now() - *retry_taken_ >= retry_pace ||
           !retry_waits(e, retry, "imp_part", lock_of_line)))
        files.push_back({"", retry});
      if (!under_sql)
        for (const std::string& f : matching_files(name, p.datadir))
          if (!ini::iequals(f, retry) && !ini::iequals(f, errors) && !ini::iequals(f, journal->path()) &&
              is_stable(f, handed_over ? std::chrono::milliseconds(0) : settle))
            files.push_back({"", f});
    }
    if (files.empty()) {
      if (!under_sql) note_missing_folder(e, name, badpartinpath);
      return journal->clear();
    }
    retry_taken_ = std::chrono::steady_clock::now();  // what this run keeps out is tried at the pace
    badpartinpath = false;
    e.updatevalue("Parsing Parts Import File");
    OwnTable work(e, "imp_part");
    table::WorkArea& area = work.area();
    area.zap();
    fields = area.table().fields();
    table::WorkArea& def = e.session.createCursor("DEF_PART", def_part_fields());
    for (TakenFile& f : files) {
      if (f.current.empty() && (f.current = journal->take(p, f.original)).empty()) {
        if (!journal->ok()) break;
        display_import_error(e, kCannotRename, f.original);
        continue;
      }
      const bool shapes = converter.empty() && shape_file(f.current);
      table::WorkArea& into = shapes ? def : area;
      const uint32_t before = into.recordCount();
      const std::vector<table::FieldDef> into_fields = into.table().fields();
      const ColumnIndex at(into_fields);
      const int rollover = into.centuryRollover();
      LineCheck check{[&](const std::vector<std::string>& c) { return part_line_fault(into_fields, at, c, rollover); }, {}, {}};
      const int code = converter.empty() ? del2tabl(p, into, f.current, true, true, f.original, &check)
                                         : extensions.run_converter(p, converter, f.current, area);
      refuse_parts(e, into, before, f, check.refused, at, *journal);
      if (code == kRead) {
        if (save) save_copy(p, f.current, "PRT");
        taken.push_back(f);
        continue;
      }
      display_import_error(e, code, f.original);
      if (code == kCannotOpen || code == kNoDelimiters || code == kEmptyFirstLine || code == kNumberTooLarge)
        move_to_error_folder(f.current, f.original, p.clock->now());
    }
    rows = rows_of(area);
    if (def.recordCount() != 0)
      for (PartRow& r : tooled_rows(e, def, fields)) rows.push_back(std::move(r));
    e.session.close("DEF_PART");
    area.zap();
  }
  if (rows.empty()) {
    dispose_read_files(e, journal.get(), taken);
    e.restorevalue(kept_activity);
    return;
  }
  e.updatevalue("Processing Parts Import File");
  run_ = std::make_unique<Run>(e, std::move(rows), std::move(journal), std::move(fields));
  run_->kept_activity = kept_activity;
  run_->sql = std::move(held);
  run_->taken = std::move(taken);
  go_on(e);
}

// A part with a line the reader refused is not imported at all: its rows read from the same
// file are taken out again, told (naming the line) and kept in the error file with that line
// (once: not again by a run that takes the file up after a kill).
void PartImport::refuse_parts(link::vycomm& e, table::WorkArea& into, uint32_t before, const Journal::Taken& f,
                              const std::vector<BadLine>& refused, const ColumnIndex& at, Journal& journal) {
  const bool tell = !journal.was_read(f.current);
  std::map<std::string, std::string> parts;  // part number -> its lines for the error file
  const std::string errors = ini::resolve(e.program.datadir + kPartErrorFile);
  for (const BadLine& bad : refused) {
    const std::string part = part_of(at, bad.columns);
    if (tell) warn(e, 11723, {std::to_string(bad.line), f.original, bad.fault, part, errors});
    parts[part] += bad.text + "\r\n";
  }
  into.setOrder("");
  const uint32_t count = into.recordCount();
  for (uint32_t r = before + 1; r <= count && !parts.empty(); ++r) {
    into.go(r);
    const auto it = parts.find(without_marks(into.field("part_num").asText()).empty()
                                   ? without_marks(into.field("macro").asText())
                                   : without_marks(into.field("part_num").asText()));
    if (it == parts.end()) continue;
    it->second += delimited_line(into) + "\r\n";
    into.deleteRecord();
  }
  std::string lines;
  for (const auto& [part, text] : parts) lines += text;
  if (tell && !lines.empty() && nolink::append(errors, lines) != 0) warn(e, 10244, {errors});
  if (tell) journal.read(f.current);
}

void PartImport::go_on(link::vycomm& e) {
  Run& r = *run_;
  if (r.sql && !r.sql->alive()) {  // still claimed at the source: the next pull brings them again
    run_.reset();
    return;
  }
  if (!r.applier.apply(std::chrono::steady_clock::now() + slice)) {
    if (journal_stops(e, r.journal.get())) {
      e.restorevalue(r.kept_activity);
      run_.reset();
      return;
    }
    e.pending.LookForFiles = true;  // the next tick goes on
    return;
  }
  if (r.sql) {
    r.sql->area().zap();
    link::JobArgs args{"Part"};
    for (uint32_t rec : r.applier.refused_recnos()) args.push_back(std::to_string(rec));
    e.jobs.run(e, "setsqlimportdata", args);
  }
  dispose_read_files(e, r.journal.get(), r.taken);
  e.restorevalue(r.kept_activity);
  run_.reset();
}

struct PartImport::Rows::State {
  State(link::vycomm& en, Journal* journal, int stage)
      : e(en), area(*en.session.current()), fields(area.table().fields()),
        // Parts another user holds wait in the retry file, as those of a part file do.
        applier(en, rows_of(area), journal, stage,
                [this, journal](const std::vector<PartRow>& held) { keep_for_retry(e, fields, held, journal); },
                [this](const std::string& part) { drop_superseded(e, fields, part); }) {}
  link::vycomm& e;
  table::WorkArea& area;
  const std::vector<table::FieldDef> fields;
  Applier applier;
};

PartImport::Rows::Rows(link::vycomm& e, Journal* journal, int stage) : s_(std::make_unique<State>(e, journal, stage)) {}
PartImport::Rows::~Rows() = default;

bool PartImport::Rows::apply(std::chrono::steady_clock::time_point deadline) {
  if (!s_->applier.apply(deadline)) return false;
  s_->area.zap();
  s_->e.session.select(s_->area.number());
  return true;
}

bool check_part(link::vycomm& e, const std::string& part_num) {
  frame::TableUse parts(e.program, e.session, "parts", std::string("part_num"));
  if (!parts.ok()) return false;
  std::string key = part_num;
  key.resize(30, ' ');
  if (!parts->seek(T(key))) return false;
  const std::string hash = trim(parts->field("hash").asText());
  return !hash.empty() && hash != trim(frame::hash(0, 0, 0)) && hash != trim(frame::hash(0, 0, 0).substr(0, 12));
}

void register_part_jobs(link::JobRegistry& jobs, std::shared_ptr<PartImport> import) {
  jobs.add("parse_partin_file", [import](link::vycomm& e, const link::JobArgs& args) {
    import->parse_partin_file(e, args.empty() ? std::string() : args[0], args.size() > 1 && args[1] == "T",
                              args.size() > 2 && args[2] == "T");
    return true;
  });
  jobs.add("find_uneeded_parts", [](link::vycomm& e, const link::JobArgs&) {
    find_uneeded_parts(e);
    return true;
  });
}

}  // namespace vy::imports
