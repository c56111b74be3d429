#include "imports/orderimport.h"

#include <algorithm>
#include <map>
#include <set>

#include "frame/editlock.h"
#include "frame/ids.h"
#include "frame/tables.h"
#include "frame/variant.h"
#include "imports/delimited.h"
#include "imports/entry.h"
#include "imports/importfiles.h"
#include "imports/orderlayouts.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/table/transfer.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace {

using TakenFile = Journal::Taken;
constexpr size_t kKeyWidth = 20;  // of an order, kit or material key as stored

// The import's own files in the data folder, which a pattern such as "*.DEL" must not take.
bool own_file(const frame::Program& p, const std::string& f) {
  for (const std::string& name : {kRetryFile, kTakenList, std::string("Error.del")})
    if (ini::iequals(f, p.datadir + name)) return true;
  return false;
}

}  // namespace

void drop_orphan_items(link::vycomm& e) {
  frame::TableUse items(e.program, e.session, "items");
  if (!items.ok()) return;
  if (items->table().tagDef("ordid")) {  // only the orphans are read
    items->setOrder("ordid");
    for (bool at = items->seek(Value::number(0)); at && !items->eof() && items->field("ordid").asNumber() == 0;
         items->skip())
      items->deleteRecord();
    return;
  }
  for (items->goTop(); !items->eof(); items->skip())
    if (items->field("ordid").asNumber() == 0) items->deleteRecord();
}

namespace {

// The area of `imp_ord`, open for this program alone for the life of a run.
class WorkTable {
 public:
  explicit WorkTable(link::vycomm& e) : session_(e.session) {
    area_ = &session_.use(work_table_file(e.program, "imp_ord"), {.alias = "IMP_ORD", .exclusive = true});
  }
  ~WorkTable() {
    if (alive()) session_.close("IMP_ORD");
  }
  table::WorkArea& area() { return *area_; }
  // Still open: a sleep of the engine between two ticks closes every table.
  bool alive() { return session_.find("IMP_ORD") == area_; }

 private:
  table::Session& session_;
  table::WorkArea* area_;
};

// The rows of the area in processing order: by the sort expression when there is one.
std::vector<OrderRow> rows_in_order(const frame::Program& p, table::WorkArea& area, const std::string& sort) {
  const std::optional<expr::Expression> key = sort_expression(p, sort, area);
  std::vector<std::pair<Value, OrderRow>> keyed;
  keyed.reserve(area.recordCount());
  OrderRowReader read_order_row(area);
  for (area.setOrder(""), area.goTop(); !area.eof(); area.skip()) {
    Value k;
    if (key) try {
        k = key->evaluate(area);
      } catch (const XbaseError&) {
        k = Value::text("");
      }
    keyed.emplace_back(std::move(k), read_order_row());
  }
  if (key)
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      try {
        return expr::compare(a.first, b.first, true) < 0;
      } catch (const XbaseError&) {
        return false;
      }
    });
  std::vector<OrderRow> rows;
  rows.reserve(keyed.size());
  for (auto& [k, r] : keyed)
    if (!text::trim(r.order).empty() || !text::trim(r.material).empty() || !r.pcode.empty()) rows.push_back(std::move(r));
  return rows;
}

enum class FileLayout { New, Old, Refused };

FileLayout layout_of(const std::vector<OrderRow>& rows) {
  const auto first = std::find_if(rows.begin(), rows.end(), [](const OrderRow& r) { return !r.is_units(); });
  if (first == rows.end() || first->action.size() != 1 || std::string("ACDQXR").find(first->action) == std::string::npos)
    return FileLayout::Old;
  const bool adds_without_id = std::any_of(rows.begin(), rows.end(), [](const OrderRow& r) {
    return (r.action == "A" || r.action == "C" || r.action == "Q") && r.item_id.empty() && !r.is_units();
  });
  return adds_without_id ? FileLayout::Refused : FileLayout::New;
}

// The rows as the old layout's field expressions make them, each evaluated over its row as
// read; false (and an Error.txt block saying why) when one is refused or fails on a row.
bool with_field_expressions(link::vycomm& e, table::WorkArea& area, std::vector<OrderRow>& rows) {
  std::vector<FieldExpression> list;
  try {
    list = field_expressions(e.program.datadir, area);
  } catch (const XbaseError& err) {
    log_import_error(e.program, {"The field expressions of " + field_macro_file(e.program.datadir) +
                                     " are not used; the order rows were not imported.",
                                 err.what()});
    return false;
  }
  if (list.empty()) return true;
  std::vector<table::FieldDef> fields = area.table().fields();
  table::WorkArea& row = e.session.createCursor("IMP_ROW", fields);
  row.append({});
  OrderRowReader read_row(row);
  uint32_t at = 0;
  try {
    for (OrderRow& r : rows) {
      if (r.is_units()) continue;
      at = r.recno;
      area.go(r.recno);
      std::vector<std::pair<std::string, Value>> v;
      for (const table::FieldDef& f : fields) v.emplace_back(f.name, area.field(f.name));
      for (const FieldExpression& f : list)
        for (auto& [name, value] : v)
          if (text::upper(name) == text::upper(f.field)) value = f.expression.evaluate(area);
      row.replace(v);
      const uint32_t recno = r.recno;
      r = read_row();
      r.recno = recno;
    }
  } catch (const std::exception& err) {  // an expression's error, or a value its field cannot hold
    e.session.close("IMP_ROW");
    e.session.select(area.number());
    log_import_error(e.program, {"The field expressions of " + field_macro_file(e.program.datadir) +
                                     " failed on row " + std::to_string(at) + " of imp_ord; the order rows were not imported.",
                                 err.what()});
    return false;
  }
  e.session.close("IMP_ROW");
  e.session.select(area.number());
  return true;
}

// Error.del: the rows in the file format, through a scratch table of their layout.
void write_error_del(link::vycomm& e, const std::vector<ErrCodeRow>& errors, bool save) {
  std::vector<table::FieldDef> fields{{"ITEM_ID", 'C', 22}, {"ORDER", 'C', 20},    {"KIT", 'C', 24},
                                      {"MATERIAL", 'C', 20}, {"PCODE", 'C', 20}, {"ERROR_CODE", 'N', 3},
                                      {"ACTION", 'C', 1}};
  table::WorkArea* caller = e.session.current();
  table::WorkArea& codes = e.session.createCursor("ERRCODE", fields);
  for (const ErrCodeRow& r : errors)
    codes.append({{"ITEM_ID", Value::text(r.item_id)},
                  {"ORDER", Value::text(r.order)},
                  {"KIT", Value::text(r.kit)},
                  {"MATERIAL", Value::text(r.material)},
                  {"PCODE", Value::text(r.pcode)},
                  {"ERROR_CODE", Value::number(r.error_code)},
                  {"ACTION", Value::text(r.action)}});
  const std::string file = e.program.datadir + "Error.del";
  if (const int error = copy2del(codes, file); error != 0)
    e.updateproclog("Error.del cannot be written: " + nolink::describe(error));
  e.session.close("ERRCODE");
  if (caller) e.session.select(caller->number());
  if (save) save_copy(e.program, file, "ERR");
}

// The rows of a refused group, kept for the next run; false when they could not be written.
bool keep_for_retry(const frame::Program& p, table::WorkArea& area, const std::vector<uint32_t>& recnos, Journal* journal) {
  if (recnos.empty()) return true;
  std::string lines;
  for (uint32_t rec : recnos) {
    area.go(rec);
    lines += delimited_line(area) + "\r\n";
  }
  return keep_lines(journal, ini::resolve(p.datadir + kRetryFile), lines);
}

}  // namespace

namespace {

std::string order_text(const OrderRow& r) {
  const bool kit = !text::trim(r.kit).empty();
  return text::trim(text::trim(kit ? r.kit : r.order) + " " + text::trim(r.material) + " " + r.pcode);
}

// The columns of `imp_ord` by field name, for a line that never became a row.
class ImpColumns {
 public:
  explicit ImpColumns(const std::vector<table::FieldDef>& fields) : at_(fields) {}
  std::string operator()(const std::vector<std::string>& columns, const std::string& name) const {
    return at_(columns, name);
  }
  // The order row of a line as far as its columns go.
  OrderRow row(const std::vector<std::string>& columns) const {
    OrderRow r;
    r.order = (*this)(columns, "order_");
    r.material = (*this)(columns, "material");
    r.pcode = text::trim((*this)(columns, "pcode"));
    r.kit = (*this)(columns, "kit");
    r.item_id = text::trim((*this)(columns, "item_id"));
    r.action = text::upper(text::trim((*this)(columns, "action_")));
    return r;
  }
  // What the order import refuses beyond what the reader finds.
  std::string fault(const std::vector<std::string>& columns) const {
    if (expr::valText((*this)(columns, "qty")) < 0) return "a negative quantity";
    if (expr::valText((*this)(columns, "length")) < 0) return "a negative length";
    return {};
  }

 private:
  ColumnIndex at_;
};

}  // namespace

namespace {

// A group applied drops the older groups of its order or kit that wait in the retry file.
void drop_superseded(link::vycomm& e, const std::vector<table::FieldDef>& fields, const OrderRow& newer) {
  const ImpColumns columns(fields);
  const std::string key = group_key(newer);
  drop_waiting_rows(e, ini::resolve(e.program.datadir + kRetryFile), fields,
                    [&](const std::vector<std::string>& line) { return group_key(columns.row(line)) == key; },
                    order_text(newer));
}

}  // namespace

// A line the checked read refused, with the file it came from.
struct RefusedLine {
  std::string file;
  BadLine line;
};

// A run in progress: its work table, the files it takes and reads (a slice at a time), and
// the rows still to apply.
struct OrderImport::Run {
  Run(link::vycomm& e, std::unique_ptr<Journal> j, bool sql)
      : work(e), journal(std::move(j)), from_sql(sql), kept_activity(e.activity()),
        columns(work.area().table().fields()),
        check{[this](const std::vector<std::string>& c) { return columns.fault(c); }, {}} {}
  WorkTable work;
  std::unique_ptr<Journal> journal;
  bool from_sql;  // the rows are the SQL pull's batch, else the files'
  std::vector<TakenFile> files;  // to read, in order
  size_t next_file = 0;
  std::unique_ptr<DelRead> reading;  // the file being read
  std::string converter;
  bool save = false;
  bool started = false;  // every file read and the rows in order
  std::chrono::steady_clock::duration reading_took{};
  std::vector<TakenFile> taken;
  std::string kept_activity;
  std::unique_ptr<OrderLayout> layout;
  bool applied = true;
  ImpColumns columns;
  LineCheck check;
  std::vector<RefusedLine> refused;
  std::vector<ErrCodeRow> unread;  // the Error.del rows of the refused lines and their groups
};

// Each refused line is reported with its line and fault, and its whole order group stays out:
// an order is imported whole or not at all. Their rows go to Error.del.
void OrderImport::refuse_groups(link::vycomm& e, std::vector<OrderRow>& rows) {
  if (!run_ || run_->refused.empty()) return;
  std::set<std::string> groups;
  for (const RefusedLine& r : run_->refused) {
    const OrderRow row = run_->columns.row(r.line.columns);
    groups.insert(group_key(row));
    warn(e, 11720, {std::to_string(r.line.line), r.file, r.line.fault, order_text(row)});
    run_->unread.push_back(error_row(row, kUnreadLine));
  }
  std::erase_if(rows, [&](const OrderRow& r) {
    if (!groups.count(group_key(r))) return false;
    run_->unread.push_back(error_row(r, kUnreadLine));
    return true;
  });
  run_->refused.clear();
}


OrderImport::OrderImport(OrderImportServices services) : services_(std::move(services)) {}
OrderImport::~OrderImport() = default;

void display_import_error(link::vycomm& e, int code, const std::string& file) {
  static const std::map<int, std::pair<int, bool>> kMessages{
      {1, {11701, true}},  {2, {11702, false}}, {3, {11703, true}},  {4, {11704, true}},  {5, {11706, true}},
      {6, {11708, true}},  {7, {11709, true}},  {8, {11710, true}},  {9, {11711, true}},  {10, {11712, false}},
      {11, {11714, false}}, {12, {11715, false}}, {13, {11716, true}}};
  const auto it = kMessages.find(code);
  if (it == kMessages.end()) return;
  auto [number, named] = it->second;
  // Code 7 of a delimited file is a number too wide for its field, which has a message of
  // its own; of an XML file, the missing version line.
  if (code == kNumberTooLarge && !text::upper(text::trim(file)).ends_with(".XML")) number = 11718;
  warn(e, number, named ? std::vector<std::string>{file} : std::vector<std::string>{});
}

void OrderImport::parse_orderin_file(link::vycomm& e, const std::string& file) {
  if (e.commgroup != "0") return;
  if (run_) return go_on(e);
  if (xml_stage_has(e, "imp_ord")) return;
  frame::Program& p = e.program;
  const bool save = ini_on(p, "VyCommon", "SaveImportFiles");
  const OrderMacros macros = order_macros(p.datadir);

  if (e.cfg.sqlimport) {
    // The pull's batch has a journal of its own, apart from the runs of files.
    auto batch = std::make_unique<Run>(e, std::make_unique<Journal>(p, link::sql_batch_journal("imp_ord")), true);
    if (batch->work.area().recordCount() != 0) {
      run_ = std::move(batch);
      run_->save = save;
      return go_on(e);
    }
  }
  std::string converter;
  if (!text::trim(macros.CustomImportProg).empty()) {
    converter = Extensions::converter_path(p, macros.CustomImportProg);
    // Its bundles go into `bundlein`, which the XML import's stage may hold.
    if (converter.empty() || xml_stage_has(e, "bundlein")) return;
  }
  const std::string name = text::trim(file).empty() ? "OrderIn.Del" : text::trim(file);
  const std::string retry = ini::resolve(p.datadir + kRetryFile);
  std::unique_ptr<Journal> journal = open_journal(e, kTakenList, name);
  std::vector<TakenFile> files = journal->taken();
  // A run taken up after a kill reads what the killed run read and nothing else, so that its
  // rows come in the same order. Under SQL import no order file is taken, but the groups kept
  // for a retry (an XML file's) are.
  if (!journal->applying()) {
    if (nolink::check(retry) == 0 && retry_due(e)) {  // a link there is refused
      files.push_back({"", retry});
      waiting_.reset();
    }
    if (!e.cfg.sqlimport)
      for (const std::string& f : matching_files(name, p.datadir))
        if (!own_file(p, f) && is_stable(f, settle)) files.push_back({"", f});
  }
  if (files.empty()) {
    if (!e.cfg.sqlimport) note_missing_folder(e, name, badorderinpath);
    return;
  }
  badorderinpath = false;
  run_ = std::make_unique<Run>(e, std::move(journal), false);
  e.updatevalue("Parsing Orders Import File");
  run_->work.area().zap();
  run_->files = std::move(files);
  run_->converter = converter;
  run_->save = save;
  go_on(e);
}

// Takes and reads the run's files into `imp_ord` until the deadline; true once all are read.
bool OrderImport::read_files(link::vycomm& e, std::chrono::steady_clock::time_point deadline) {
  Run& r = *run_;
  frame::Program& p = e.program;
  table::WorkArea& area = r.work.area();
  // Each call takes at least one file further.
  for (bool first = true; r.next_file < r.files.size(); ++r.next_file, first = false) {
    TakenFile& f = r.files[r.next_file];
    if (!r.reading) {
      if (!first && std::chrono::steady_clock::now() >= deadline) return false;
      if (f.current.empty() && (f.current = r.journal->take(p, f.original)).empty()) {
        if (!r.journal->ok()) return false;
        display_import_error(e, kCannotRename, f.original);
        continue;
      }
      if (!r.converter.empty()) {
        // The bundles it writes wait in `bundlein` for the bundle import of the same pass, after
        // any a pass cut short left there.
        OwnTable bundles(e, "bundlein");
        file_read(e, r.next_file, extensions.run_converter(p, r.converter, f.current, area, {{"bundlein", &bundles.area()}}));
        continue;
      }
      r.reading = std::make_unique<DelRead>(p, area, f.current, true, true, f.original, &r.check);
    }
    if (!r.reading->step(area, deadline)) return false;
    file_read(e, r.next_file, r.reading->code());
    r.reading.reset();
  }
  return true;
}

// What a file's read leaves: its refused lines, and the file taken or set aside.
void OrderImport::file_read(link::vycomm& e, size_t file, int code) {
  Run& r = *run_;
  const TakenFile& f = r.files[file];
  frame::Program& p = e.program;
  for (BadLine& bad : r.check.refused) r.refused.push_back({f.original.empty() ? f.current : f.original, std::move(bad)});
  r.check.refused.clear();
  if (code == kRead) {
    if (r.save) save_copy(p, f.current, "ORD");
    r.taken.push_back(f);
    return;
  }
  display_import_error(e, code, f.original);
  if (code == kCannotOpen || code == kNoDelimiters || code == kEmptyFirstLine || code == kNumberTooLarge)
    move_to_error_folder(f.current, f.original, p.clock->now());
}

// Once every file is read: the rows in processing order, ready to apply.
void OrderImport::start(link::vycomm& e) {
  Run& r = *run_;
  frame::Program& p = e.program;
  table::WorkArea& area = r.work.area();
  r.started = true;
  if (area.recordCount() != 0) {
    if (r.from_sql && r.save) table::copyTo(area, frame::tempfilename(p, "dbf", "D"));
    e.updatevalue("Processing Orders Import File");
    e.session.select(area.number());
    r.layout = start_rows(e, r.applied, r.journal.get(), 0, r.from_sql);
  } else {
    std::vector<OrderRow> none;
    refuse_groups(e, none);  // a file of nothing but refused lines
  }
}

void OrderImport::go_on(link::vycomm& e) {
  Run& r = *run_;
  if (!r.work.alive()) {  // its files are still listed as taken: the next run reads them again
    run_.reset();
    return;
  }
  // One slice a call: the files' reading, then the rows' applying, each going on where it
  // stopped. Putting the rows in order takes less than reading them did: after a call that
  // read, it waits for the next call unless what is left of the slice is as long as the
  // whole reading took.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begun = Clock::now(), deadline = begun + slice;
  // The journal not written: the run stops here, the journal has it for a later one.
  const auto stopped = [&] {
    if (!journal_stops(e, r.journal.get())) return false;
    e.restorevalue(r.kept_activity);
    run_.reset();
    return true;
  };
  if (!r.started) {
    const bool reads = r.next_file < r.files.size();
    const bool all_read = read_files(e, deadline);
    r.reading_took += Clock::now() - begun;
    if (stopped()) return;
    if (!all_read || (reads && deadline - Clock::now() < r.reading_took)) {
      e.pending.LookForFiles = true;
      return;
    }
    start(e);
  }
  if (r.layout && !r.layout->apply(deadline)) {
    if (stopped()) return;
    e.pending.LookForFiles = true;  // the next tick goes on
    return;
  }
  frame::Program& p = e.program;
  table::WorkArea& area = r.work.area();
  if (area.recordCount() != 0 || !r.unread.empty()) {
    e.session.select(area.number());
    end_rows(e, r.layout.get(), r.from_sql);
    drop_orphan_items(e);
  }
  if (r.applied) {
    dispose_read_files(e, r.journal.get(), r.taken);
  } else {
    for (const TakenFile& f : r.taken) move_to_error_folder(f.current, f.original, p.clock->now());
    r.journal->clear();
  }
  e.restorevalue(r.kept_activity);
  run_.reset();
}

std::unique_ptr<OrderLayout> OrderImport::start_rows(link::vycomm& e, bool& applied, Journal* journal, int stage,
                                                     bool from_sql) {
  const OrderMacros macros = order_macros(e.program.datadir);
  extensions.note_procedures(e.program, macros);
  ImpConvFactor = 1;
  table::WorkArea& area = *e.session.current();
  // Groups another user holds wait in the retry file, written as they are refused; those of
  // the SQL pull's batch stay claimed at the source instead.
  std::function<void(const std::vector<uint32_t>&)> keep = [this, &e, &area, journal](const std::vector<uint32_t>& recnos) {
    const int at = e.session.current() ? e.session.current()->number() : 0;
    const uint32_t rec = area.eof() ? 0 : area.recno();
    if (!keep_for_retry(e.program, area, recnos, journal)) warn(e, 10244, {e.program.datadir + kRetryFile});
    if (!recnos.empty()) {
      area.go(recnos.front());
      note_waiting(OrderRowReader(area)());
    }
    if (rec) area.go(rec);
    if (at) e.session.select(at);
  };
  if (from_sql) keep = {};
  const std::function<void(const OrderRow&)> locked = [&e, &area](const OrderRow& r) {
    drop_superseded(e, area.table().fields(), r);
  };
  // The duct build keeps the file's order.
  std::vector<OrderRow> rows = rows_in_order(e.program, area, frame::hvac_build(e.program) ? "" : macros.ImportOrder);
  refuse_groups(e, rows);
  applied = true;
  if (rows.empty()) return nullptr;
  switch (layout_of(rows)) {
    case FileLayout::Refused:
      warn(e, 10245);
      applied = false;
      return nullptr;
    case FileLayout::Old:
      if (!with_field_expressions(e, *e.session.current(), rows)) {
        warn(e, 11721, {field_macro_file(e.program.datadir)});
        applied = false;
        return nullptr;
      }
      return std::make_unique<OrderLayout>(LayoutRun{Layout::Old, e, services_, ImpConvFactor, on_row, journal, stage, keep, locked},
                                           std::move(rows));
    case FileLayout::New:
      break;
  }
  return std::make_unique<OrderLayout>(LayoutRun{Layout::New, e, services_, ImpConvFactor, on_row, journal, stage, keep, locked},
                                       std::move(rows));
}

void OrderImport::end_rows(link::vycomm& e, OrderLayout* layout, bool from_sql) {
  const LayoutResult result = layout ? layout->finish() : LayoutResult{};
  if (from_sql) {
    // Groups refused by an edit lock stay claimed at the source: the next pull brings them again.
    link::JobArgs args{"Order"};
    for (uint32_t r : result.retry) args.push_back(std::to_string(r));
    e.jobs.run(e, "setsqlimportdata", args);
  }
  if (result.convert_items && e.cfg.doconvertitems) e.jobs.run(e, "quendrixconvertitems");
  for (const std::string& code : result.pcode_errors)
    code.empty() ? warn(e, 10132) : warn(e, 10131, {code});
  std::vector<ErrCodeRow> errors = result.errors;
  if (run_) errors.insert(errors.begin(), run_->unread.begin(), run_->unread.end());
  if (!errors.empty()) write_error_del(e, errors, ini_on(e.program, "VyCommon", "SaveImportFiles"));
}

OrderImport::Rows::Rows(OrderImport& import, link::vycomm& e, Journal* journal, int stage)
    : import_(import), e_(e), area_(*e.session.current()), layout_(import.start_rows(e, applied_, journal, stage, false)) {}
OrderImport::Rows::~Rows() = default;

bool OrderImport::Rows::apply(std::chrono::steady_clock::time_point deadline) {
  if (layout_ && !layout_->apply(deadline)) return false;
  e_.session.select(area_.number());
  import_.end_rows(e_, layout_.get(), false);  // an XML run's rows: no SQL batch of theirs to complete
  return true;
}

// The groups of the retry file are tried again once `retry_pace` has passed since they were
// last tried, or as soon as a lock one of them met is gone or its owner no longer signed on:
// a look at the lock and user tables that waits on nobody.
struct OrderImport::Waiting {
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  std::vector<OrderRow> groups;  // the first row of each group refused since
};

void OrderImport::note_waiting(const OrderRow& r) {
  if (!waiting_) waiting_ = std::make_unique<Waiting>();
  waiting_->groups.push_back(r);
}

bool OrderImport::retry_due(link::vycomm& e) {
  if (!waiting_ || std::chrono::steady_clock::now() - waiting_->since >= retry_pace) return true;
  for (const OrderRow& r : waiting_->groups) {
    const bool kit = !text::trim(r.kit).empty();
    if (!frame::editheld(e.program, e.session, kit ? "KIT" : "ORDER", clean_key(kit ? r.kit : r.order, kKeyWidth),
                         clean_key(r.material, kKeyWidth), r.pcode, true))
      return true;
  }
  return false;
}

void register_order_import(link::JobRegistry& jobs, std::shared_ptr<OrderImport> import) {
  jobs.add("parse_orderin_file", [import](link::vycomm& e, const link::JobArgs& args) {
    import->parse_orderin_file(e, args.empty() ? std::string() : args[0]);
    return true;
  });
}

}  // namespace vy::imports
