#include "imports/xmlimport.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <utility>

#include "frame/ids.h"
#include "imports/customerimport.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "imports/materialimport.h"
#include "imports/pcodeimport.h"
#include "imports/tooling.h"
#include "imports/xmlreader.h"
#include "link/jobs.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The work tables of a run, in the order of XmlTable (the part rows are tooled in a cursor of
// the layout `xmp_part` before they go into `imp_part`).
const char* const kWorkTables[] = {"imp_ord", "bundlein", "imp_matl", "imppcode", "imp_part", "imp_cust", "coilin"};

const char* work_table(XmlTable t) { return kWorkTables[static_cast<int>(t)]; }

// A batch the SQL pull listed in a work table is its processor's until the processor has
// applied and completed it: a run neither empties that table nor writes its own rows there.
bool holds_sql_batch(link::vycomm& e, OwnTable& work, const char* name) {
  return e.cfg.sqlimport && work.area().recordCount() != 0 &&
         nolink::check(e.program.datadir + link::sql_batch_list(name)) == 0;
}

// The layouts of the rows a run holds, those of the work tables, which are emptied for the run
// (but for an SQL batch's, emptied when the run's stage comes to it).
std::vector<std::vector<table::FieldDef>> emptied_work_tables(link::vycomm& e) {
  std::vector<std::vector<table::FieldDef>> fields;
  for (const char* name : kWorkTables) {
    OwnTable work(e, name);
    if (!holds_sql_batch(e, work, name)) work.area().zap();
    fields.push_back(work.area().table().fields());
  }
  fields[static_cast<int>(XmlTable::Part)] = xmp_part_fields(fields[static_cast<int>(XmlTable::Part)]);
  return fields;
}

// The name of a table's file beside the converter's output: the part rows come in the layout
// of the tool cursor.
const char* converter_table(XmlTable t) { return t == XmlTable::Part ? "xmp_part" : work_table(t); }

// A plant's converter in place of the reader: `imp_ord`'s rows in its output, each other
// table's beside it; its rows join the run's as it wrote them. A reader result code.
int converted(link::vycomm& e, Extensions& extensions, const std::string& converter, const std::string& file,
              const std::vector<std::vector<table::FieldDef>>& fields, XmlRows& rows) {
  std::vector<table::WorkArea*> areas;
  for (int t = 0; t < kXmlTables; ++t)
    areas.push_back(&e.session.createCursor("XMLCONV" + std::to_string(t), fields[static_cast<size_t>(t)]));
  std::vector<Extensions::Output> more;
  for (int t = 1; t < kXmlTables; ++t) more.push_back({converter_table(static_cast<XmlTable>(t)), areas[static_cast<size_t>(t)]});
  const int code = extensions.run_converter(e.program, converter, file, *areas[0], more);
  for (int t = 0; t < kXmlTables; ++t) {
    table::WorkArea& area = *areas[static_cast<size_t>(t)];
    if (code == kXmlRead)
      for (area.goTop(); !area.eof(); area.skip()) {
        XmlRow row;
        for (const table::FieldDef& f : fields[static_cast<size_t>(t)]) row[text::lower(f.name)] = area.field(f.name);
        rows.take(static_cast<XmlTable>(t), std::move(row));
      }
    e.session.close(area.alias());
  }
  return code;
}

// The stages of a run, each a processor, in the order they run; `number` is the stage in the
// journal. Orders and parts go through their imports, the others through their entry's rows.
struct Stage {
  XmlTable table;
  int number;
  std::function<bool(link::vycomm&, table::WorkArea&, RowRun&, const XmlImportServices&)> process = {};
};

const std::vector<Stage>& stages() {
  static const std::vector<Stage> kStages = {
      {XmlTable::Cust, 1, [](link::vycomm& e, table::WorkArea& a, RowRun& r, auto&) { return process_imp_cust(e, a, r); }},
      {XmlTable::Matl, 2, [](link::vycomm& e, table::WorkArea& a, RowRun& r, auto&) { return process_imp_matl(e, a, r); }},
      {XmlTable::Pcode, 3, [](link::vycomm& e, table::WorkArea& a, RowRun& r, auto&) { return process_imppcode(e, a, r); }},
      {XmlTable::Ord, 4},
      {XmlTable::Bnd, 5,
       [](link::vycomm& e, table::WorkArea& a, RowRun& r, const XmlImportServices& s) { return process_bundlein(e, a, r, s.notify); }},
      {XmlTable::Part, 6},
      {XmlTable::Coil, 7,
       [](link::vycomm& e, table::WorkArea& a, RowRun& r, const XmlImportServices& s) {
         return process_coilin(e, a, r, false, s.history, s.held);
       }},
  };
  return kStages;
}

constexpr const char* kToolCursor = "XMP_PART";
// Rows are copied from the tool cursor with a look at the clock after so many.
constexpr size_t kRowsBetweenClocks = 256;

}  // namespace

// A run in progress: its files taken and read (a slice at a time), then its stages, each
// with its work table open while it lasts.
struct XmlImport::Run {
  Run(link::vycomm& e, std::unique_ptr<Journal> j, std::vector<Journal::Taken> f, std::string conv)
      : journal(std::move(j)), files(std::move(f)), kept_activity(e.activity()),
        save(ini_on(e.program, "VyCommon", "SaveImportFiles")), converter(std::move(conv)),
        fields(emptied_work_tables(e)), rows(fields) {}
  std::unique_ptr<Journal> journal;
  std::vector<Journal::Taken> files;  // to read, in order; `current` empty until taken
  std::vector<Journal::Taken> read;   // read whole: deleted once their rows are applied
  size_t next_file = 0;
  std::unique_ptr<XmlRead> reading;
  std::string kept_activity;
  bool save;
  std::string converter;  // a plant's, in place of the reader ("" none)
  std::vector<std::vector<table::FieldDef>> fields;
  XmlRows rows;
  bool applying = false;  // every file read
  bool rest = false;      // the next call passes (a tick may call twice)
  bool busy = false;      // the call has done something
  // The stage in progress: its work table, the rows written there so far, and its processor's run.
  size_t stage = 0;
  std::unique_ptr<OwnTable> work;
  size_t written = 0;
  bool filled = false;
  Clock::duration filling{};  // the time the rows' writing took
  RowRun rows_run;
  std::unique_ptr<OrderImport::Rows> orders;
  std::unique_ptr<PartImport::Rows> parts;
  table::WorkArea* xmp = nullptr;  // the part rows' tool cursor
  bool tooled = false;

  void next_stage() {
    ++stage;
    work.reset();
    written = 0;
    filled = tooled = false;
    filling = {};
    rows_run = RowRun{};
    orders.reset();
    parts.reset();
    xmp = nullptr;
  }
  // Writes the stage's rows until the deadline; true once all are written.
  bool fill(XmlTable t, table::WorkArea& area, Clock::time_point deadline) {
    busy = true;
    const Clock::time_point begun = Clock::now();
    filled = rows.write(t, area, written, deadline);
    filling += Clock::now() - begun;
    return filled;
  }
  // What is done at once with the written rows (putting orders in order, assigning tools)
  // takes about as long as their writing: it begins in this call when the call has done
  // nothing else or what is left of the slice is as long, otherwise in a tick of its own.
  bool room_for_what_is_done_at_once(Clock::time_point deadline) {
    if (!busy || deadline - Clock::now() >= filling) return true;
    rest = true;
    return false;
  }
};

XmlImport::XmlImport(XmlImportServices services) : services_(std::move(services)) {}
XmlImport::~XmlImport() = default;

void XmlImport::parse_xml_file(link::vycomm& e, const std::string& file) {
  if (e.commgroup != "0") return;
  // The order and part imports' runs use the same work tables and processors.
  if (services_.orders->running() || services_.parts->running()) {
    e.pending.LookForFiles = true;
    return;
  }
  if (run_) return go_on(e);
  frame::Program& p = e.program;
  const std::string name = text::trim(file).empty() ? "XMLImport.XML" : text::trim(file);
  std::string converter;
  if (const std::string custom = text::trim(order_macros(p.datadir).CustomImportProg); !custom.empty()) {
    converter = Extensions::converter_path(p, custom);
    if (converter.empty()) return;  // named but not there: no run
  }
  std::unique_ptr<Journal> journal = open_journal(e, kXmlTakenList, name, 'X');
  std::vector<Journal::Taken> files = journal->taken();
  bool& badpath = services_.orders->badorderinpath;
  // A run taken up after a kill reads what the killed run read and nothing else.
  if (!journal->applying()) {
    const std::vector<std::string> matching = matching_files(name, p.datadir);
    const long long limit = static_cast<long long>(
        expr::valText(ini::read(ini::resolve(p.datadir + "vywin.ini"), "VyCommon", "XMLImportMaxMB").value_or("")));
    const long long max_bytes = (limit > 0 ? limit : kXmlMaxMB) * 1024 * 1024;
    long long held = 0;
    for (const Journal::Taken& f : files) held += std::max(0LL, file_size(f.current));
    for (const std::string& f : matching) {
      if (!is_stable(f, settle)) {
        e.pending.LookForFiles = true;  // taken once its producer is done
        continue;
      }
      const long long size = file_size(f);
      if (size > max_bytes) {
        warn(e, 11724, {f, std::to_string(max_bytes / (1024 * 1024))});
        move_to_error_folder(f, f, p.clock->now());
      } else if (!files.empty() && held + size > max_bytes) {
        e.pending.LookForFiles = true;  // the next run: one run holds no more than the limit
      } else {
        files.push_back({"", f});
        held += size;
      }
    }
    // The files a killed run took no longer match the name: they are the run's all the same.
    if (matching.empty() && files.empty()) {
      note_missing_folder(e, name, badpath);
      return journal->clear();
    }
    badpath = false;
  }
  if (files.empty()) return journal->clear();
  run_ = std::make_unique<Run>(e, std::move(journal), std::move(files), converter);
  e.updatevalue("Parsing XML Import File");
  go_on(e);
}

namespace {

std::string taken_name(const Journal::Taken& f) { return taken_as(f.original, f.current); }

// Records of a file that were not recognised: each named in Error.txt and the message list,
// and the file kept in the error folder beside it, while the rest of it is applied.
void tell_unread(link::vycomm& e, const Journal::Taken& f, const std::vector<std::string>& unread) {
  frame::Lines lines{"Import file " + taken_name(f) + " holds records that cannot be read:"};
  lines.insert(lines.end(), unread.begin(), unread.end());
  const std::string kept = copy_to_error_folder(f.current, f.original, e.program.clock->now());
  lines.push_back(kept.empty() ? "The file could not be kept in the error folder." : "The file is kept as " + kept + ".");
  log_import_error(e.program, lines, false);
  for (const std::string& u : unread) e.display_message("Warning", "Import file " + f.original + ", " + u + ".");
}

}  // namespace

// Takes and reads the run's files into its rows until the deadline; true once all are read.
bool XmlImport::read_files(link::vycomm& e, Clock::time_point deadline) {
  Run& r = *run_;
  frame::Program& p = e.program;
  // Each call takes at least one file further.
  for (bool first = true; r.next_file < r.files.size(); ++r.next_file, first = false) {
    Journal::Taken& f = r.files[r.next_file];
    if (!r.reading) {
      if (!first && Clock::now() >= deadline) return false;
      if (f.current.empty() && (f.current = r.journal->take(p, f.original)).empty()) {
        display_import_error(e, kCannotRename, f.original);
        continue;
      }
      if (r.converter.empty()) r.reading = std::make_unique<XmlRead>(p, f.current, taken_name(f), r.rows);
    }
    if (r.reading && !r.reading->step(deadline)) return false;
    const int code = r.reading ? r.reading->code()
                               : converted(e, services_.orders->extensions, r.converter, f.current, r.fields, r.rows);
    // A converter's rows come whole or not at all: only the system's reader passes records over.
    const std::vector<std::string> unread = r.reading ? r.reading->unread() : std::vector<std::string>{};
    r.reading.reset();
    if (code == kXmlRead) {
      if (r.save) save_copy(p, f.current, "ALT");
      if (!unread.empty() && !r.journal->was_read(f.current)) {  // told once, also when a kill cuts the run
        tell_unread(e, f, unread);
        r.journal->read(f.current);
      }
      r.read.push_back(f);
      continue;
    }
    // Code 7 of this reader is the missing version line (the delimited reader's 7 is another fault).
    if (code == kXmlNoVersion && r.converter.empty())
      warn(e, 11709, {f.original});
    else
      display_import_error(e, code, f.original);
    // Nothing of such a file is read; it is kept aside under its own name, never deleted.
    if (fs::exists(f.current)) move_to_error_folder(f.current, f.original, p.clock->now());
  }
  return true;
}

// The parts' stage: their rows tooled in a cursor, then into `imp_part` and applied; when a
// hole fits no tool, none of them is. True once the stage is done.
bool XmlImport::apply_parts(link::vycomm& e, Clock::time_point deadline) {
  Run& r = *run_;
  table::WorkArea& imp_part = r.work->area();
  if (!r.parts) {
    if (!r.xmp) r.xmp = &e.session.createCursor(kToolCursor, xmp_part_fields(imp_part.table().fields()));
    if (!r.filled && !r.fill(XmlTable::Part, *r.xmp, deadline)) return false;
    if (!r.tooled) {
      if (!r.room_for_what_is_done_at_once(deadline)) return false;
      const int code = assigntools(e, *r.xmp);
      if (code != 0) {
        e.session.close(kToolCursor);
        display_import_error(e, code, {});
        return true;
      }
      r.tooled = true;
      r.xmp->goTop();
    }
    const std::vector<table::FieldDef> part_fields = imp_part.table().fields();
    for (size_t n = 1; !r.xmp->eof(); r.xmp->skip(), ++n) {
      if (n % kRowsBetweenClocks == 0 && Clock::now() >= deadline) return false;
      std::vector<std::pair<std::string, Value>> values;
      for (const table::FieldDef& f : part_fields) values.emplace_back(f.name, r.xmp->field(f.name));
      imp_part.append(values);
    }
    e.session.close(kToolCursor);
    r.xmp = nullptr;
    if (imp_part.recordCount() == 0) return true;
    if (Clock::now() >= deadline) return false;
    e.session.select(imp_part.number());
    r.parts = std::make_unique<PartImport::Rows>(e, r.journal.get(), 6);
  }
  r.busy = true;
  return r.parts->apply(deadline);
}

// The stage in progress, until the deadline: its rows written to its work table, then
// applied. True once the stage is done.
bool XmlImport::apply_stage(link::vycomm& e, Clock::time_point deadline) {
  Run& r = *run_;
  const Stage& stage = stages()[r.stage];
  if (r.rows.count(stage.table) == 0) return true;
  if (!r.work) {
    auto work = std::make_unique<OwnTable>(e, work_table(stage.table));
    if (holds_sql_batch(e, *work, work_table(stage.table))) return false;  // a later tick, after its processor
    work->area().zap();  // what another import may have left there since the run began
    r.work = std::move(work);
  }
  if (stage.table == XmlTable::Part) return apply_parts(e, deadline);
  table::WorkArea& area = r.work->area();
  if (!r.filled) {
    if (!r.fill(stage.table, area, deadline)) return false;
    r.rows_run.journal = r.journal.get();
    r.rows_run.stage = stage.number;
  }
  e.session.select(area.number());
  if (!stage.process) {
    if (!r.orders && !r.room_for_what_is_done_at_once(deadline)) return false;
    if (!r.orders) r.orders = std::make_unique<OrderImport::Rows>(*services_.orders, e, r.journal.get(), stage.number);
    r.busy = true;
    return r.orders->apply(deadline);
  }
  r.busy = true;
  r.rows_run.deadline = deadline;
  return stage.process(e, area, r.rows_run, services_);
}

void XmlImport::go_on(link::vycomm& e) {
  Run& r = *run_;
  // A call before one that does much at once, and one that held the engine for more than two
  // slices, let the next call pass: a tick holds no more than that one call.
  if (std::exchange(r.rest, false)) {
    e.pending.LookForFiles = true;
    return;
  }
  const Clock::time_point begun = Clock::now(), deadline = begun + slice;
  r.busy = !r.applying;  // a call that reads is
  const auto next_tick = [&] {
    r.rest = r.rest || Clock::now() - begun > 2 * slice;
    e.pending.LookForFiles = true;
  };
  if (!r.applying) {
    if (!read_files(e, deadline)) return next_tick();
    r.applying = true;
    if (r.rows.any()) e.updatevalue("Processing XML Import File");
    else r.stage = stages().size();
  }
  for (; r.stage < stages().size(); r.next_stage()) {
    // A sleep of the engine (or another import) closed the stage's table, or the journal could
    // not be written: the journal has the run for the next one.
    if ((r.work && !r.work->alive()) || (r.xmp && e.session.find(kToolCursor) != r.xmp) ||
        journal_stops(e, r.journal.get())) {
      run_.reset();
      return;
    }
    if (!apply_stage(e, deadline)) return next_tick();
  }
  if (r.rows.any()) drop_orphan_items(e);
  dispose_read_files(e, r.journal.get(), r.read);
  e.restorevalue(r.kept_activity);
  run_.reset();
}

void register_xml_import(link::JobRegistry& jobs, std::shared_ptr<XmlImport> import) {
  jobs.add("parse_xml_file", [import](link::vycomm& e, const link::JobArgs& args) {
    import->parse_xml_file(e, args.empty() ? std::string() : args[0]);
    return true;
  });
}

}  // namespace vy::imports
