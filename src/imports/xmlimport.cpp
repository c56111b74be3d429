#include "imports/xmlimport.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include "frame/ids.h"
#include "frame/prompt.h"
#include "imports/customerimport.h"
#include "imports/delimited.h"
#include "imports/importfiles.h"
#include "imports/materialimport.h"
#include "imports/pcodeimport.h"
#include "imports/tooling.h"
#include "imports/xmlreader.h"
#include "platform/expr/format.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace vy::imports {

namespace fs = std::filesystem;

namespace {

// The work tables of a run, in the order of XmlTable (`xmp_part` is made from `imp_part`).
const char* const kWorkTables[] = {"imp_ord", "bundlein", "imp_matl", "imppcode", nullptr, "imp_cust", "coilin"};

struct RunTables {
  explicit RunTables(link::vycomm& e)
      : ord(e, "imp_ord"), bnd(e, "bundlein"), matl(e, "imp_matl"), pcode(e, "imppcode"), cust(e, "imp_cust"),
        coil(e, "coilin"), part(e, "imp_part") {
    for (OwnTable* t : all()) t->area().zap();
  }
  std::vector<OwnTable*> all() { return {&ord, &bnd, &matl, &pcode, &cust, &coil, &part}; }
  table::WorkArea& of(XmlTable t) {
    switch (t) {
      case XmlTable::Ord: return ord.area();
      case XmlTable::Bnd: return bnd.area();
      case XmlTable::Matl: return matl.area();
      case XmlTable::Pcode: return pcode.area();
      case XmlTable::Cust: return cust.area();
      case XmlTable::Coil: return coil.area();
      case XmlTable::Part: break;
    }
    return part.area();
  }
  OwnTable ord, bnd, matl, pcode, cust, coil, part;
};

}  // namespace

void XmlImport::parse_xml_file(link::vycomm& e, const std::string& file) {
  if (e.commgroup != "0") return;
  frame::Program& p = e.program;
  const std::string name = text::trim(file).empty() ? "XMLImport.XML" : text::trim(file);
  // A plant's own reader fills one delimited table; it cannot stand in for this reader. Files
  // that wait unread are told once (until none waits).
  if (!text::trim(order_macros(p.datadir).CustomImportProg).empty()) {
    const std::vector<std::string> waiting = matching_files(name, p.datadir);
    if (!waiting.empty() && !told_unread_) {
      warn(e, 11725, {waiting.front()});
      log_import_error(p, {frame::translatemessage(11725, {waiting.front()})});
    }
    told_unread_ = !waiting.empty();
    return;
  }
  told_unread_ = false;
  const std::unique_ptr<Journal> journal = open_journal(e, kXmlTakenList, name, 'X');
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
  const std::string kept_activity = e.activity();
  e.updatevalue("Parsing XML Import File");
  RunTables work(e);
  std::vector<std::vector<table::FieldDef>> fields;
  for (int t = 0; t < kXmlTables; ++t)
    fields.push_back(kWorkTables[t] ? work.of(static_cast<XmlTable>(t)).table().fields()
                                    : xmp_part_fields(work.part.area().table().fields()));
  XmlRows rows(std::move(fields));
  const bool save = ini_on(p, "VyCommon", "SaveImportFiles");
  std::vector<Journal::Taken> read;
  for (Journal::Taken& f : files) {
    if (f.current.empty() && (f.current = journal->take(p, f.original)).empty()) {
      display_import_error(e, kCannotRename, f.original);
      continue;
    }
    std::string current = f.current;
    const int code = xml2tabl(p, current, true, true, rows);
    if (code == kXmlRead) {
      if (save) save_copy(p, current, "ALT");
      read.push_back(f);
      continue;
    }
    // Code 7 of this reader is the missing version line (the delimited reader's 7 is another fault).
    if (code == kXmlNoVersion)
      warn(e, 11709, {f.original});
    else
      display_import_error(e, code, f.original);
    // Nothing of such a file is read; it is kept aside under its own name, never deleted.
    if (fs::exists(f.current)) move_to_error_folder(f.current, f.original, p.clock->now());
  }
  const auto finish = [&] {
    dispose_read_files(e, journal.get(), read);
    e.restorevalue(kept_activity);
  };
  if (!rows.any()) return finish();
  for (int t = 0; t < kXmlTables; ++t)
    if (kWorkTables[t]) rows.write(static_cast<XmlTable>(t), work.of(static_cast<XmlTable>(t)));
  e.updatevalue("Processing XML Import File");
  const auto run = [&](XmlTable t, const std::function<void(table::WorkArea&)>& process) {
    table::WorkArea& area = work.of(t);
    if (area.recordCount() == 0) return;
    e.session.select(area.number());
    process(area);
  };
  // Each processor is a stage of the journal, in the order they run.
  run(XmlTable::Cust, [&](table::WorkArea& a) { process_imp_cust(e, a, false, journal.get(), 1); });
  run(XmlTable::Matl, [&](table::WorkArea& a) { process_imp_matl(e, a, false, journal.get(), 2); });
  run(XmlTable::Pcode, [&](table::WorkArea& a) { process_imppcode(e, a, false, journal.get(), 3); });
  run(XmlTable::Ord, [&](table::WorkArea&) { services_.orders->process_imp_ord(e, journal.get(), 4); });
  run(XmlTable::Bnd, [&](table::WorkArea& a) { process_bundlein(e, a, false, services_.notify, journal.get(), 5); });
  if (rows.count(XmlTable::Part) != 0) {
    table::WorkArea& xmp = e.session.createCursor("XMP_PART", xmp_part_fields(work.part.area().table().fields()));
    rows.write(XmlTable::Part, xmp);
    const int code = assigntools(e, xmp);
    if (code == 0) {
      table::WorkArea& imp_part = work.part.area();
      const std::vector<table::FieldDef> part_fields = imp_part.table().fields();
      for (xmp.goTop(); !xmp.eof(); xmp.skip()) {
        std::vector<std::pair<std::string, Value>> values;
        for (const table::FieldDef& f : part_fields) values.emplace_back(f.name, xmp.field(f.name));
        imp_part.append(values);
      }
      e.session.close("XMP_PART");
      run(XmlTable::Part, [&](table::WorkArea&) { services_.parts->process_imp_part(e, journal.get(), 6); });
    } else {
      e.session.close("XMP_PART");
      display_import_error(e, code, {});
    }
  }
  run(XmlTable::Coil, [&](table::WorkArea& a) {
    process_coilin(e, a, false, false, services_.history, services_.held, journal.get(), 7);
  });
  drop_orphan_items(e);
  finish();
}

void register_xml_import(link::JobRegistry& jobs, std::shared_ptr<XmlImport> import) {
  jobs.add("parse_xml_file", [import](link::vycomm& e, const link::JobArgs& args) {
    import->parse_xml_file(e, args.empty() ? std::string() : args[0]);
    return true;
  });
}

}  // namespace vy::imports
