// The "Print in Progress" window that runs one report, to the printer or as a preview, and
// closes itself when the report ends or fails.
//
// The report request form opens it (as REPORTSMESSAGEBOX) with the user's choices; the first
// activation starts the report through the report runner, once. A running layout calls back
// into the wrapper through `prwthis()`: the band hooks hide the printing dialog behind the
// wrapper, let its Cancel button stop the print job, and close the wrapper at the end. A report
// error during the run (the error handler clears the flag `mreportok`) cancels the print job
// and closes the wrapper.
#pragma once

#include <QRect>
#include <array>
#include <string>

#include "frame/program.h"
#include "ui/progress.h"

namespace vy::ui {

class printreportswrapper;

enum class ReportTarget { Printer, PrinterPrompt, Preview };

// One run as the runner is asked for it.
struct ReportRun {
  std::string report;
  bool viewer = false;        // a report of the viewer component rather than a native layout
  ReportTarget target = ReportTarget::Printer;
  std::string action_word;    // viewer runs: "PRINT" or "PREVIEW"
  int copies = 1;
  QWidget* preview_host = nullptr;  // native previews: the window the preview goes into
};

// The report engine: runs native layouts and viewer reports. A layout that does not exist
// throws error 1 naming the report; a report error inside the run goes to the error handler.
class ReportRunner {
 public:
  virtual ~ReportRunner() = default;
  virtual void run(printreportswrapper& prw, const ReportRun& run) = 0;
};

struct ReportChoices {
  std::string report;
  std::string action;  // "print", "print:prompt" or "preview"
  frame::Message text = std::string();
  std::string icon, title;
  bool summary = false;
  std::string userdata;
  bool viewer = false, nographs = false, nopagebreak = false;
  int copies = 0;  // 0: one
};

class printreportswrapper : public waitprocessmessage {
 public:
  printreportswrapper(ReportRunner& runner, const ReportChoices& c);
  ~printreportswrapper() override;

  std::string reportname;
  std::string printaction;
  bool printsumm = false;
  std::string companyname = "Company Name goes here";
  std::string printuserdata = "00000";
  bool usecrystalreport = false;
  bool printnographs = false;
  bool nopagebreak = false;
  int nbrcopies = 1;
  bool printed = false;    // the report has been started
  bool cancelled = false;  // a cancel has been sent to the print job

  acommandbutton* Command_cancel;

  // The Activate step: starts the report once.
  void activate();
  // Band hooks of the layouts.
  void onentrytitle();
  void onentrydetails();
  void onexitsummary();
  void afterreport();
  void beforereport(bool resize_preview);

  void cancelclick();
  // Closes the wrapper at once.
  void processfinished();
  void doreport(ReportTarget target, QWidget* preview_host = nullptr);
  void docrystalreport(const std::string& options);

  QWidget* finddesignwdow() const;
  std::string getdesignername() const;
  // A report preview is open; with `release` the window `myreport` goes.
  static bool reptprevexists(bool release);

  // `mreportok`: no report error during the run.
  bool reportok() const;

 protected:
  bool event(QEvent* e) override;

 private:
  void run(const ReportRun& r);

  ReportRunner& runner_;
  frame::ErrorFlag mreportok_;
};

// The running wrapper, or nullptr when none runs.
printreportswrapper* prwthis();

// The printing dialog of the report engine ("Printing..."), when it is open.
QWidget* printing_dialog();

// What `afterreport` saves under `ReportDesigner` for a designer window at `r` (screen pixels):
// "Top", "Left", "Height", "Width", each a whole number right-aligned in 8 characters.
std::array<std::pair<const char*, std::string>, 4> designer_place(const QRect& r, double load_height,
                                                                   double load_width);

}  // namespace vy::ui
