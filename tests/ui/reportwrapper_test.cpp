// The report print wrapper: what it asks the report engine for, report errors, cancelling,
// and a page printed to a PDF file.
#include <QDialog>
#include <QPushButton>
#include <fstream>
#include <regex>
#include <sstream>

#include "frame/errhand.h"
#include "settings/settings.h"
#include "ui/reportrunner.h"
#include "ui/reportwrapper.h"
#include "uitest.h"

namespace vy::ui {
namespace {

// Records what it was asked; `during` runs inside the run.
struct RecordingRunner : ReportRunner {
  void run(printreportswrapper& prw, const ReportRun& r) override {
    runs.push_back(r);
    running = prwthis() == &prw;
    if (during) during(prw);
  }
  std::vector<ReportRun> runs;
  bool running = false;
  std::function<void(printreportswrapper&)> during;
};

std::string target_text(const ReportRun& r) {
  const char* t[] = {"printer", "printer prompt", "preview"};
  return std::string(r.viewer ? "viewer " : "layout ") + t[static_cast<int>(r.target)] +
         (r.action_word.empty() ? "" : " " + r.action_word);
}

// Deletes what closed itself.
void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A "Printing..." dialog whose default button counts the cancels.
struct PrintingDialog : QDialog {
  PrintingDialog() {
    setWindowTitle("Printing...");
    auto* b = new QPushButton("Cancel", this);
    b->setDefault(true);
    connect(b, &QPushButton::clicked, this, [this] { ++cancels; });
    show();
  }
  int cancels = 0;
};

class ReportWrapper : public test::UiTest {
 protected:
  RecordingRunner runner_;
};

TEST_F(ReportWrapper, TheActionChoosesTheRun) {
  struct Case {
    const char* action;
    bool viewer;
    bool host;  // a preview host is open
    std::string want;  // empty: nothing runs
  };
  const Case cases[] = {
      {"print:prompt", false, false, "layout printer prompt"},
      {"print", false, false, "layout printer"},
      {"preview", false, true, "layout preview"},
      {"preview", false, false, ""},  // no host open: nothing runs
      {"PRINT", false, true, "layout printer"},
      {"display", false, true, ""},
      {"print:prompt", true, false, "viewer printer PRINT"},  // no printer choice passed on
      {"print", true, false, "viewer printer PRINT"},
      {"preview", true, false, "viewer preview PREVIEW"},
      {"display", true, false, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<aform> host;
    if (c.host) {
      host = std::make_unique<aform>("MAINPOLL");
      host->savesettings = false;
      host->init();
    }
    runner_.runs.clear();
    QPointer<printreportswrapper> w =
        new printreportswrapper(runner_, {.report = "shift.frx", .action = c.action, .viewer = c.viewer, .copies = 2});
    w->activate();
    w->activate();  // never a second report
    if (c.want.empty()) {
      EXPECT_TRUE(runner_.runs.empty()) << c.action;
    } else {
      ASSERT_EQ(runner_.runs.size(), 1u) << c.action;
      const ReportRun& r = runner_.runs[0];
      EXPECT_EQ(target_text(r), c.want) << c.action;
      EXPECT_EQ(r.report, "shift.frx");
      EXPECT_EQ(r.copies, 2);
      EXPECT_EQ(r.preview_host, c.want == "layout preview" ? host.get() : nullptr) << c.action;
      EXPECT_TRUE(runner_.running);
    }
    EXPECT_TRUE(w->printed);
    EXPECT_FALSE(w.isNull());  // a run that did not close it leaves it up
    delete w.data();
  }
}

TEST_F(ReportWrapper, ChoicesAndDefaults) {
  std::ofstream(root_ / "vywin.ini") << "[VyCommon]\nCompanyName=Acme Roll Forming\n";
  QPointer<printreportswrapper> w = new printreportswrapper(runner_, {.report = "r", .action = "print"});
  EXPECT_EQ(w->nbrcopies, 1);
  EXPECT_EQ(w->printuserdata, "00000");
  EXPECT_EQ(w->companyname, "Acme Roll Forming");
  EXPECT_EQ(w->windowTitle().toStdString(), "CORVANE- Print in Progress");
  EXPECT_EQ(w->Command_cancel->text(), "Cancel");
  EXPECT_EQ(w->name(), "REPORTSMESSAGEBOX");
  EXPECT_TRUE(w->reportok());
  delete w.data();

  std::filesystem::remove(root_ / "vywin.ini");
  w = new printreportswrapper(runner_, {.report = "r", .action = "print", .title = "Shift Report",
                                        .userdata = "10100", .copies = 3});
  EXPECT_EQ(w->companyname, "Company Name goes here");
  EXPECT_EQ(w->printuserdata, "10100");
  EXPECT_EQ(w->nbrcopies, 3);
  EXPECT_EQ(w->windowTitle().toStdString(), "Shift Report");
  delete w.data();
}

TEST_F(ReportWrapper, TheFirstActivationStartsTheReport) {
  QPointer<printreportswrapper> w = new printreportswrapper(runner_, {.report = "r", .action = "print"});
  w->activateWindow();
  for (int i = 0; i < 20 && runner_.runs.empty(); ++i) QCoreApplication::processEvents();
  ASSERT_EQ(runner_.runs.size(), 1u);
  delete w.data();
}

TEST_F(ReportWrapper, AReportErrorCancelsTheJobAndClosesTheWrapper) {
  frame::ErrorLog log(root_.string() + "/");
  frame::HandlerEnv handler_env;
  frame::ErrorHandler handler(program(), log, handler_env);
  PrintingDialog printing;
  bool ok_after = true;
  runner_.during = [&](printreportswrapper& prw) {
    // A layout step fails with a report error; the handler lets the run go on.
    frame::guarded(handler, program(), 1, "REPORT FORM shift",
                   [] { throw XbaseError(1958, "", "Error loading printer driver."); });
    ok_after = prw.reportok();
  };
  QPointer<printreportswrapper> w = new printreportswrapper(runner_, {.report = "r", .action = "print"});
  w->activate();
  EXPECT_FALSE(ok_after);
  ASSERT_FALSE(w.isNull());
  EXPECT_FALSE(w->reportok());  // until the wrapper goes
  EXPECT_TRUE(w->cancelled);
  EXPECT_EQ(printing.cancels, 1);
  settle();
  EXPECT_TRUE(w.isNull());
  EXPECT_FALSE(program().flag("mreportok").has_value());
}

TEST_F(ReportWrapper, CancelOnlyOnceAndOnlyWhilePrinting) {
  QPointer<printreportswrapper> w = new printreportswrapper(runner_, {.report = "r", .action = "print"});
  w->cancelclick();  // no printing dialog
  EXPECT_FALSE(w->cancelled);
  {
    PrintingDialog printing;
    w->Command_cancel->click();
    w->cancelclick();
    EXPECT_TRUE(w->cancelled);
    EXPECT_EQ(printing.cancels, 1);
  }
  delete w.data();
}

TEST_F(ReportWrapper, DesignerPlaceIsTakenUpward) {
  const auto place = designer_place(QRect(10, 100, 400, 300), 1, 1);
  EXPECT_EQ(place[0].second, "      68");  // 100 less 32
  EXPECT_EQ(place[1].second, "       7");
  EXPECT_EQ(place[2].second, "     300");
  EXPECT_EQ(place[3].second, "     400");
  const auto scaled = designer_place(QRect(2, 20, 301, 150), 1.5, 2);
  EXPECT_EQ(scaled[0].second, "       0");  // 14 less 32, no less than 0
  EXPECT_EQ(scaled[1].second, "       0");
  EXPECT_EQ(scaled[2].second, "     100");
  EXPECT_EQ(scaled[3].second, "     151");  // 150.5 taken upward
}

TEST_F(ReportWrapper, AfterTheReportTheDesignerPlaceIsSavedAndTheWrapperCloses) {
  aform host("MAINPOLL");
  host.savesettings = false;
  host.setWindowTitle("CORVANE");
  auto* designer = new QWidget(&host);
  designer->setObjectName("Report Designer - shift.frx");
  designer->setWindowTitle("Report Designer - shift.frx");
  designer->setGeometry(20, 40, 200, 120);
  host.init();
  host.show();
  EXPECT_EQ(printreportswrapper::reptprevexists(false), false);

  QPointer<printreportswrapper> w = new printreportswrapper(runner_, {.report = "r", .action = "print"});
  EXPECT_EQ(w->getdesignername(), "Report Designer - shift.frx");
  EXPECT_EQ(w->finddesignwdow(), nullptr);  // printing: no designer window is looked for
  delete w.data();

  runner_.during = [](printreportswrapper& prw) { prw.afterreport(); };
  w = new printreportswrapper(runner_, {.report = "r", .action = "preview"});
  EXPECT_EQ(w->finddesignwdow(), designer);
  w->activate();
  EXPECT_EQ(settings().get("ReportDesigner", "Height", std::string_view()), "     120");
  EXPECT_EQ(settings().get("ReportDesigner", "Width", std::string_view()), "     200");
  settle();
  EXPECT_TRUE(w.isNull());
}

TEST_F(ReportWrapper, PrintsAPageToPdf) {
  PrintRunner engine;
  const std::string pdf = (root_ / "shift.pdf").string();
  engine.printer().setOutputFormat(QPrinter::PdfFormat);
  engine.printer().setOutputFileName(QString::fromStdString(pdf));
  bool hidden = false;
  int copies = 0;
  engine.add_layout("SHIFT.FRX", [&](LayoutRun& run) {
    printreportswrapper* prw = prwthis();
    ASSERT_NE(prw, nullptr);
    prw->onentrytitle();
    hidden = printing_dialog() && printing_dialog()->pos() == QPoint(-500, -500);
    copies = run.printer.copyCount();
    run.painter.drawText(QPointF(72, 72), QString::fromStdString(prw->companyname + " - Shift Report"));
    prw->onentrydetails();
    prw->onexitsummary();
    prw->afterreport();
  });
  QPointer<printreportswrapper> w =
      new printreportswrapper(engine, {.report = "shift.frx", .action = "print", .copies = 2});
  w->activate();
  EXPECT_TRUE(hidden);
  EXPECT_EQ(copies, 2);
  settle();
  EXPECT_TRUE(w.isNull());  // closed by the layout's last hook

  std::ifstream in(pdf, std::ios::binary);
  std::stringstream body;
  body << in.rdbuf();
  const std::string text = body.str();
  EXPECT_EQ(text.rfind("%PDF", 0), 0u);
  const std::regex page("/Type\\s*/Page[^s]");
  EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), page), std::sregex_iterator()), 1);
}

TEST_F(ReportWrapper, AMissingLayoutIsAnErrorNamingTheReport) {
  PrintRunner engine;
  QPointer<printreportswrapper> w =
      new printreportswrapper(engine, {.report = "gone.frx", .action = "print"});
  try {
    w->activate();
    FAIL() << "no error";
  } catch (const XbaseError& e) {
    EXPECT_EQ(e.code(), 1);
    EXPECT_EQ(e.item(), "gone.frx");
  }
  EXPECT_EQ(program().stack.innermost(), "VYCOMM");
  delete w.data();
}

TEST_F(ReportWrapper, APreviewGoesIntoTheHost) {
  aform host("MAINPOLL");
  host.savesettings = false;
  host.init();
  host.resize(400, 300);
  PrintRunner engine;
  int drawn = 0;
  engine.add_layout("shift.frx", [&](LayoutRun& run) {
    ++drawn;
    run.painter.drawText(QPointF(72, 72), "Shift Report");
  });
  QPointer<printreportswrapper> w = new printreportswrapper(engine, {.report = "shift.frx", .action = "preview"});
  w->activate();
  auto* view = host.findChild<QWidget*>("myreport");
  ASSERT_NE(view, nullptr);
  EXPECT_GE(drawn, 1);
  printreportswrapper::reptprevexists(true);
  settle();
  EXPECT_EQ(host.findChild<QWidget*>("myreport"), nullptr);
  delete w.data();
}

}  // namespace
}  // namespace vy::ui
