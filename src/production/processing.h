// The steps a stored history row goes on to: record processing, the export of the row and
// the notice of a finished or started order. The record parse calls them through this
// interface; the subsystem that builds them derives from it. The defaults do nothing, so a
// row stays as the parse wrote it and nothing is exported.
#pragma once

#include <functional>
#include <string>

#include "platform/expr/value.h"

namespace vy::link {
class vycomm;
}
namespace vy::table {
class WorkArea;
}

namespace vy::production {

class RecordProcessing {
 public:
  virtual ~RecordProcessing() = default;
  // Keeps what a record of `type` owes the controller of the current `poll` row before its
  // row is stored: from then on a fetch after a crash counts the record as handled, so a
  // memory loss's restores must already be owed.
  virtual void owe(link::vycomm& /*engine*/, char /*type*/, table::WorkArea& /*poll*/) {}
  // Completes the row the engine wrote last into `HistFile` (types 1 and 2 included); the file
  // is shared, so it is not always the file's last. The texts are the length, height and width
  // as sent from level 3.29, else empty. Result: the id of an order this row completed, its
  // negation for an order it started, else 0.
  virtual double processrecord(link::vycomm& /*engine*/, const std::string& /*length*/,
                               const std::string& /*height*/, const std::string& /*width*/) {
    return 0;
  }
  // Exports the row the engine wrote last into `HistFile`: a line through the open export
  // buffer (`handle` above 0, written with append_export_line) and the export queue.
  virtual void exportupdate(link::vycomm& /*engine*/, int /*handle*/) {}
  // Finishes what a kill left in flight; the upload calls it as the engine starts, before a tick
  // hands the export buffers on.
  virtual void settle(link::vycomm& /*engine*/) {}
  // A general-history notice for the current `schedule` row: "D" done, "S" started.
  virtual void return_notify(link::vycomm& /*engine*/, const std::string& /*reason*/, Date /*date*/,
                             const std::string& /*time*/) {}
  // When a controller's current status shift began (empty when unknown); the upload that
  // calls the steps above sets it.
  std::function<DateTime(double machine)> status_start;
  // The upload's count of query rows still to come (a type "8" query selection sets it).
  double* querys2procs = nullptr;
};

}  // namespace vy::production
