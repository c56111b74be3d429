// The order import: order files (or rows the SQL pull left in `imp_ord`) become orders, kits
// and items in `schedule`, `items`, `korders` and `kitems`.
//
// `parse_orderin_file` takes every stable file matching the order file name, reads it into
// `imp_ord` under a temporary name, applies the rows (`process_imp_ord`: files with action
// letters item by item, files without them as whole cut lists, after the field expressions of
// OrdMacro.ini, which run restricted) and only then deletes the files. The run's journal
// "OrdTaken.lst" of the data folder (journal.h) lists the files taken and how far their rows
// are applied, so a run cut short by a kill is taken up by the next one, which applies each
// row once. Files that cannot be read go to the error folder beside them.
// Groups of rows refused by another user's edit lock are kept in the retry file
// "OrdRetry.Del" of the data folder, read first by the next run that finds them due: once a
// minute while the locks they met stay, at once when one is gone. A group applied drops the
// older groups of its order that wait there, so an order ends with the rows that came last.
// Under SQL import a run takes
// the pull's batch when `imp_ord` holds one, whose refused groups stay claimed at the source
// for the next pull, and else the retry file alone (the groups an XML run kept there). While
// the XML import's order stage has `imp_ord` no run begins. Per-row errors go to Error.del.
// The import runs in comm group '0' only.
//
// The recall and the general-history row belong to other subsystems; they come in as
// `OrderImportServices`, which fail the recall and write no history until they are given.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imports/extensions.h"
#include "imports/journal.h"
#include "link/vycomm.h"

namespace vy::imports {

struct OrderImportServices {
  // (machine, order, material, product code or "", controller address): "T " or "TH" when
  // the order is out of the controller, otherwise the message text of the failure.
  std::function<std::string(double, const std::string&, const std::string&, const std::string&,
                            const std::string&)>
      recall_order_now;
  // (reason, date, time; empty: now) a general-history row for the current `schedule` row ("I"
  // created, "X" deleted).
  std::function<void(const std::string&, Date, const std::string&)> return_notify;
  // (reason, date, time) whether the general history holds that row of the current `schedule`
  // row already, as a run cut short by a kill may have written it.
  std::function<bool(const std::string&, Date, const std::string&)> notice_held;
};

inline const std::string kRetryFile = "OrdRetry.Del";
inline const std::string kTakenList = "OrdTaken.lst";

class OrderLayout;
struct OrderRow;

class OrderImport {
 public:
  explicit OrderImport(OrderImportServices services = {});
  ~OrderImport();

  // The job: `file` is the order file setting ("" means "OrderIn.Del"); under SQL import no
  // such file is taken.
  // A call reads the files, then applies rows, for at most `slice` (a tick may call twice:
  // the asked-for import step and the one due by its activity time); until the run is done it
  // asks for the next tick's import step through the look-for-files flag.
  void parse_orderin_file(link::vycomm& e, const std::string& file);
  bool running() const { return run_ != nullptr; }
  // `process_imp_ord` (the XML import's stage), in slices: the rows of the `imp_ord`
  // selected when it is made, exclusively open while it lasts; each `apply` goes on until the
  // deadline, true once every row is applied (or refused whole: an adding row without item
  // id, field expressions that cannot be used). Groups applied before a kill (the run's
  // `journal`) are passed over; groups another user holds wait in the retry file, under SQL
  // import too.
  class Rows {
   public:
    Rows(OrderImport& import, link::vycomm& e, Journal* journal, int stage);
    ~Rows();
    bool apply(std::chrono::steady_clock::time_point deadline);

   private:
    OrderImport& import_;
    link::vycomm& e_;
    table::WorkArea& area_;
    bool applied_ = true;  // false: refused whole
    std::unique_ptr<OrderLayout> layout_;
  };

  double ImpConvFactor = 1;
  bool badorderinpath = false;
  // How long a file must have stood unchanged before it is taken.
  std::chrono::milliseconds settle{2000};
  std::chrono::milliseconds slice{500};
  // How often groups kept out by another user's lock are tried while that lock stays.
  std::chrono::milliseconds retry_pace{60000};
  // Called after each row applied (progress; the tests stop the process here).
  std::function<void(size_t row, size_t rows)> on_row;
  Extensions extensions;

 private:
  struct Run;
  void go_on(link::vycomm& e);
  bool read_files(link::vycomm& e, std::chrono::steady_clock::time_point deadline);
  void file_read(link::vycomm& e, size_t file, int code);
  void start(link::vycomm& e);
  // `from_sql`: the rows are the SQL pull's batch, whose refused groups stay claimed at the source.
  std::unique_ptr<OrderLayout> start_rows(link::vycomm& e, bool& applied, Journal* journal, int stage, bool from_sql);
  void refuse_groups(link::vycomm& e, std::vector<OrderRow>& rows);
  // `from_sql`: the rows are the SQL pull's batch, completed at the source once applied.
  void end_rows(link::vycomm& e, OrderLayout* layout, bool from_sql);

  struct Waiting;
  void note_waiting(const OrderRow& first);
  bool retry_due(link::vycomm& e);

  OrderImportServices services_;
  std::unique_ptr<Run> run_;
  std::unique_ptr<Waiting> waiting_;  // what the retry file's groups wait for, when known
};

// "parse_orderin_file" (file) into the registry, over one import object for the program's life.
void register_order_import(link::JobRegistry& jobs, std::shared_ptr<OrderImport> import);

// Deletes the `items` rows that belong to no order (an order id of 0).
void drop_orphan_items(link::vycomm& e);

// `display_import_error`: the warning of a reader result code (1 to 13; others show nothing)
// on the PC list, naming the file where its message does; code 7 of an XML file is its
// missing version line, of a delimited file a number too wide for its field (11718).
void display_import_error(link::vycomm& e, int code, const std::string& file);

}  // namespace vy::imports
