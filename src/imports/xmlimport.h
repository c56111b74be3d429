// The XML import run: `parse_xml_file` reads every stable file matching the XML file setting
// into the import rows (`xml2tabl`) and then applies them through the single imports'
// processors in the order customers, materials, product codes, orders, bundles, parts, coils,
// so that later rows find what earlier ones created; each processor's rows go into its work
// table as its turn comes. Parts whose holes fit no tool leave every part of the run
// unapplied (11715), the rest is applied. Files that cannot be read, and files above the size
// limit, go to the error folder beside them; read files are erased once their rows are
// applied. A run goes on from tick to tick, a slice at a time, so the controllers keep their
// polls; while the order or the part import runs (they share work tables and processors with
// it) it waits, and so does a stage whose work table holds a batch the SQL pull listed, until
// the batch's processor has applied it. The run's journal "XmlTaken.lst" (journal.h) lets the next run take up a run
// cut short by a kill, applying each row once. With the order import's converter named
// (`CustomImportProg`, extensions.h) each file is handed to it in place of the reader, and it
// may fill every table the reader fills; while it is named but missing, no run begins. Comm
// group '0' only.
#pragma once

#include <chrono>
#include <memory>

#include "imports/bundleimport.h"
#include "imports/coilimport.h"
#include "imports/orderimport.h"
#include "imports/partimport.h"

namespace vy::imports {

// The imports whose processors the run calls (the order import also shares its path flag).
struct XmlImportServices {
  std::shared_ptr<OrderImport> orders;
  std::shared_ptr<PartImport> parts;
  OrderNotify notify;
  CoilHistory history;
  CoilHistoryHeld held = {};
};

inline const std::string kXmlTakenList = "XmlTaken.lst";  // the run's journal (journal.h)
// The size above which an XML file is not read (key XMLImportMaxMB of section VyCommon): the
// reader holds a file's rows in memory until they are applied.
inline constexpr long long kXmlMaxMB = 32;

class XmlImport {
 public:
  explicit XmlImport(XmlImportServices services);
  ~XmlImport();
  // `file`: the XMLImportFile setting ("" means "XMLImport.XML"). A call reads files, then
  // applies rows, for at most `slice` (a tick may call twice); until the run is done it asks
  // for the next tick's import step through the look-for-files flag.
  void parse_xml_file(link::vycomm& e, const std::string& file);
  bool running() const { return run_ != nullptr; }

  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds slice{500};

 private:
  struct Run;
  bool read_files(link::vycomm& e, std::chrono::steady_clock::time_point deadline);
  bool apply_stage(link::vycomm& e, std::chrono::steady_clock::time_point deadline);
  bool apply_parts(link::vycomm& e, std::chrono::steady_clock::time_point deadline);
  void go_on(link::vycomm& e);

  XmlImportServices services_;
  std::unique_ptr<Run> run_;
};

// "parse_xml_file" (file) into the registry.
void register_xml_import(link::JobRegistry& jobs, std::shared_ptr<XmlImport> import);

}  // namespace vy::imports
