// The report engine over the toolkit's print support.
//
// A native layout is a function that draws its pages on the painter it is given and calls the
// running wrapper's band hooks; layouts are known by their report file name (any case). A
// printer run shows the "Printing..." dialog, whose default button cancels the job, while the
// layout draws; a printer prompt first lets the user choose the printer; a preview goes into
// the host window as its child `myreport`. Viewer reports are run from the same layouts.
#pragma once

#include <QPainter>
#include <QPrinter>
#include <functional>
#include <map>
#include <string>

#include "ui/reportwrapper.h"

namespace vy::ui {

// What a layout draws with; it reaches the wrapper through prwthis().
struct LayoutRun {
  QPainter& painter;
  QPrinter& printer;
  const ReportRun& run;
  const bool& cancelled;  // the user cancelled the job: the layout stops
};
using ReportLayout = std::function<void(LayoutRun&)>;

class PrintRunner : public ReportRunner {
 public:
  PrintRunner();
  void add_layout(const std::string& report, ReportLayout layout);
  // The printer the runs print on (its output may be set to a PDF file).
  QPrinter& printer() { return printer_; }
  // The printer choice of a prompting run; false when the user cancelled. Default: the
  // toolkit's printer dialog.
  std::function<bool(QPrinter&)> choose_printer;

  // Throws error 1 naming the report when no such layout exists.
  void run(printreportswrapper& prw, const ReportRun& run) override;

 private:
  const ReportLayout& layout(const std::string& report) const;
  void print(const ReportRun& run, const ReportLayout& layout);
  void preview(const ReportRun& run, const ReportLayout& layout);

  QPrinter printer_;
  std::map<std::string, ReportLayout> layouts_;  // by upper-cased name
};

}  // namespace vy::ui
