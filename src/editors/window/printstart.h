// The report request form: the caller names a report and the table of its data; the form
// picks the layout (XN over N), offers the options the layout has (criteria page, graphs, page
// breaks), checks that the printer answers, makes the run's private copy of the layout with
// the printer's paper, paper source and copies, and hands the run to the print wrapper. A
// native layout is drawn over the table's rows (`draw_layout`).
//
// The print button of the editors (`print_click`) first refuses while the editor holds
// unsaved changes (1710: Save All, Revert All, Cancel); on a form that reports on one table
// (`checkforchanges`) only that table's changes count.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editors/editor.h"
#include "editors/layout.h"
#include "ui/aform.h"
#include "ui/controls.h"
#include "ui/reportrunner.h"

class QPrinter;

namespace vy::editors {

// The printer facts of a printer, in the codes layouts store (0 paper: not known).
PrinterFacts printer_facts(const QPrinter& printer);
// Puts a layout's header settings onto the printer (paper, orientation, source).
void apply_settings(const std::string& expr, QPrinter& printer);

// Draws a native layout over the rows of `data` from its first: the title band and the
// detail band of each row, a new page when one fills, then the summary band when it has a
// height; the wrapper's band hooks are called as the bands go by.
void draw_layout(ui::LayoutRun& run, const std::vector<LayoutObject>& layout, table::WorkArea& data);

struct ReportRequest {
  std::string report;   // layout name without extension
  std::string table;    // the data table's alias (open in `session`) or file
  std::string message;  // shown while the report runs
  std::string mode;     // "", "NORMAL", "PRINT" or "PREVIEW"
  int copies = 1;
  std::string userdata;
  bool graphs = false, pagebreak = false;
};

class qelreportform : public ui::aform {
 public:
  qelreportform(frame::Program& program, Settings& settings, table::Session& session, ui::PrintRunner& runner,
                ReportRequest request, QWidget* parent = nullptr);
  ~qelreportform() override;

  // The start: decides the options; runs the report at once in the PRINT and PREVIEW modes.
  // False when the form is not to be shown (it ran, or refused with 4320/4321).
  bool start();
  // Runs the report once: to the screen, or to the printer.
  void check_print(bool preview);

  ui::alabel* lblreporttoprocess;
  ui::acheckbox* chkprintsumpage;
  ui::acheckbox* chkprintnographs;
  ui::acheckbox* chknopagebreaks;
  ui::acommandbutton* Command_Preview;
  ui::acommandbutton* Command_Print;
  ui::acommandbutton* Command_Setup;
  ui::acommandbutton* Command_Cancel;

  std::string print_data;
  bool usecrystalreport = false;
  bool printsumpage = true, printnographs = true, nopagebreak = true;
  bool screentoprinter = false, promptsetup = false;
  bool exitform = false, cancelall = false;

  // The printer the run goes to (tests: a PDF file); default: the program's printer facts.
  std::function<PrinterFacts()> current_printer;
  // The system's default printer, asked before the current one; none when asking it failed.
  // Default: the toolkit's default printer (no printer installed is no failure).
  std::function<std::optional<PrinterFacts>()> default_printer;
  // The private copy of the last run, as it was when the report ran (tests).
  std::string last_copy;
  std::vector<LayoutObject> last_copy_objects;

 private:
  void lay_out();
  bool printer_ok();
  frame::Program& p_;
  Settings& settings_;
  table::Session& session_;
  ui::PrintRunner& runner_;
  ReportRequest r_;
  bool opened_table_ = false;
};

// The Print button of an editor: with unsaved changes asks 1710 (Save All through the
// editor's save, Revert All through its revert, Cancel); then opens the request form for the
// editor's first table (or `print_file`). True when the form was opened.
bool print_click(Editor& editor, const std::function<void(const std::string& table)>& open_request,
                 const std::string& print_file = {});

// The Print button of a form that reports on one table (an alias of the editor's session):
// with unsaved changes in it asks 1710; after Save All or Revert All the table is asked
// again, and a change still there is told (1703 after the save, 1704 after the revert) and
// leaves Save and Revert on (`save_revert`). With nothing left Save and Revert go off and the
// request form opens for the table. The table comes back to its record. True when the
// request form was opened.
bool checkforchanges(Editor& editor, const std::string& table,
                     const std::function<void(const std::string& table)>& open_request,
                     const std::function<void(bool on)>& save_revert);

}  // namespace vy::editors
