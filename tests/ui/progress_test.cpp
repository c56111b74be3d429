// Busy and progress windows: texts, the minimum display time on a driven clock, and Cancel.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QFontMetrics>
#include <QImage>

#include "frame/programstack.h"
#include "ui/callers.h"
#include "ui/progress.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class Progress : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    program().clock = &clock_;
  }
  // Sets the clock to hh:mm:ss.mmm of day `day` (1 = the first day).
  void at(int day, int h, int m, int s, int ms = 0) {
    clock_.set({Date::fromYmd(2026, 6, 1).jd + day - 1, ((h * 60 + m) * 60 + s) * 1000 + ms});
  }
  int64_t ms_since(int day, int h, int m, int s) {
    const DateTime t = clock_.now();
    return (static_cast<int64_t>(t.jd) - Date::fromYmd(2026, 6, 1).jd - day + 1) * 86400000 +
           t.ms - ((h * 60 + m) * 60 + s) * 1000;
  }
  FakeClock clock_;
};

TEST_F(Progress, ThermometerShowsPercentBarAndElapsedTime) {
  at(1, 10, 0, 0);
  processingstatusbar bar(std::string("Packing tables"), 3);
  EXPECT_EQ(bar.ProcessPercent->text(), "0%");
  EXPECT_EQ(bar.ActionMessage->text(), "Packing tables");
  EXPECT_EQ(bar.starttime, "10:00:00");
  ASSERT_GT(bar.barwidth, 0);
  at(1, 10, 1, 5);
  bar.updatethermometer(1, "Table 1");
  EXPECT_EQ(bar.ProcessPercent->text(), " 33%");
  EXPECT_EQ(bar.PercentComplete->width(), static_cast<int>(std::lround(bar.barwidth / 3.0)));
  EXPECT_EQ(bar.ActionMessage->text(), "Table 1");
  EXPECT_EQ(bar.elapsedtime, "00:01:05");
  bar.updatethermometer(3);
  EXPECT_EQ(bar.ProcessPercent->text(), "100%");
  EXPECT_EQ(bar.PercentComplete->width(), bar.barwidth);
  EXPECT_EQ(bar.ActionMessage->text(), "Table 1");
}

// Pixels of the percentage's text area (its bounding box in the label) that stand out from
// the colour behind them: the bar's colour left of the bar's edge, the window's right of it.
struct TextPixels {
  int over_bar = 0, beside_bar = 0;
};

TextPixels readable_text(processingstatusbar& bar) {
  const QImage shot = bar.grab().toImage();
  const QLabel& label = *bar.ProcessPercent;
  const QRect text = QFontMetrics(label.font())
                         .boundingRect(label.contentsRect(), static_cast<int>(label.alignment()),
                                       label.text())
                         .translated(label.pos());
  const int edge = bar.PercentComplete->x() + bar.PercentComplete->width();
  const QColor under_bar = bar.palette().color(QPalette::Highlight);
  const QColor window = bar.palette().color(QPalette::Window);
  auto far = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue()) > 200;
  };
  TextPixels n;
  for (int y = text.top(); y <= text.bottom(); ++y)
    for (int x = text.left(); x <= text.right(); ++x) {
      const QColor c = shot.pixelColor(x * shot.width() / bar.width(), y * shot.height() / bar.height());
      if (x < edge && far(c, under_bar)) ++n.over_bar;
      if (x >= edge && far(c, window)) ++n.beside_bar;
    }
  return n;
}

TEST_F(Progress, PercentageStaysReadableOverTheBar) {
  processingstatusbar bar(std::string("Packing tables"), 100);
  bar.updatethermometer(67);
  ASSERT_EQ(bar.ProcessPercent->text(), " 67%");
  const TextPixels covered = readable_text(bar);
  EXPECT_GT(covered.over_bar, 20);  // the whole text lies over the bar and shows in its inverse
  EXPECT_EQ(covered.beside_bar, 0);

  // Half way the bar's edge cuts through the text: both parts show.
  bar.updatethermometer(50);
  const TextPixels split = readable_text(bar);
  EXPECT_GT(split.over_bar, 10);
  EXPECT_GT(split.beside_bar, 10);
}

TEST_F(Progress, NoStepsShowsFullBar) {
  processingstatusbar bar(std::string("Nothing to do"), 0);
  bar.updatethermometer(0);
  EXPECT_EQ(bar.ProcessPercent->text(), "100%");
  EXPECT_EQ(bar.PercentComplete->width(), bar.barwidth);
}

TEST_F(Progress, ReleasedEarlyItStaysUpTwoSecondsAcrossMidnight) {
  at(1, 23, 59, 59);
  auto* bar = new processingstatusbar(std::string("Exporting"), 10);
  at(2, 0, 0, 0, 500);
  delete bar;
  EXPECT_EQ(ms_since(1, 23, 59, 59), 2000);  // held for the rest of the 2 seconds

  at(1, 12, 0, 0);
  auto* late = new processingmessage(std::string("Converting"));
  at(1, 12, 0, 5);
  delete late;
  EXPECT_EQ(ms_since(1, 12, 0, 5), 0);  // shown long enough: no wait
}

TEST_F(Progress, CancelButtonOnlyWhenAskedAndItOnlySetsTheFlag) {
  processingstatusbar plain(std::string("Working"), 5);
  EXPECT_TRUE(plain.command_cancel->isHidden());
  processingstatusbar cancellable(std::string("Working"), 5, "", "", true, true);
  EXPECT_TRUE(cancellable.allowcancel);
  EXPECT_FALSE(cancellable.command_cancel->isHidden());
  EXPECT_TRUE(cancellable.ProcessPercent->isHidden());
  EXPECT_TRUE(cancellable.PercentComplete->isHidden());
  cancellable.command_cancel->click();
  EXPECT_TRUE(cancellable.cancelprocess);
  EXPECT_TRUE(cancellable.isVisible());
}

TEST_F(Progress, UpdateSwitchesToTheHourglass) {
  QImage glass(8, 8, QImage::Format_RGB32);
  glass.fill(Qt::black);
  ASSERT_TRUE(glass.save(QString::fromStdString((progdir() / "hourglass.bmp").string())));
  processingstatusbar bar(std::string("Working"), 2, "INFO");  // no information picture here
  EXPECT_EQ(bar.windowTitle(), "CORVANE-COMM Processing");
  EXPECT_TRUE(bar.image1->pixmap().isNull());
  bar.updatethermometer(1);
  EXPECT_FALSE(bar.image1->pixmap().isNull());
}

TEST_F(Progress, PrintWindowWaitsThreeSecondsUnlessAPreviewIsOpen) {
  at(1, 8, 0, 0);
  QPointer<waitprocessmessage> wait = new waitprocessmessage(std::string("Printing"));
  QWidget preview;
  preview.setWindowTitle("Print Preview");
  preview.show();
  wait->processfinished();
  EXPECT_TRUE(wait->isVisible());
  EXPECT_EQ(ms_since(1, 8, 0, 0), 0);
  preview.hide();
  at(1, 8, 0, 1);
  wait->processfinished();
  EXPECT_EQ(ms_since(1, 8, 0, 3), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(wait.isNull());
}

// A form made active, as the window a busy window is launched from.
std::unique_ptr<aform> active_form(const std::string& name) {
  auto f = std::make_unique<aform>(name);
  f->savesettings = false;
  f->initdone = true;
  f->unlockform({}, {}, true);
  f->show();
  QApplication::setActiveWindow(f.get());
  return f;
}

TEST_F(Progress, LauncherIsFrozenWhileAMethodDrivesTheWindow) {
  const auto orders = active_form("orders");
  ASSERT_EQ(QApplication::activeWindow(), orders.get());
  orders->focusstatus = false;
  {
    frame::Routine click(program().stack, "ORDERS.CMDEXPORT.CLICK");
    auto bar = std::make_unique<processingstatusbar>(std::string("Exporting"), 4);
    EXPECT_FALSE(orders->updatesEnabled());
    orders->setUpdatesEnabled(true);
    bar->updatethermometer(1);
    EXPECT_FALSE(orders->updatesEnabled());  // each update freezes it again
    bar.reset();
    EXPECT_TRUE(orders->updatesEnabled());   // given back when the window goes
  }
  {
    frame::Routine click(program().stack, "ORDERS.CMDCONVERT.CLICK");
    processingmessage busy(std::string("Converting"));
    EXPECT_TRUE(orders->focusstatus);  // set in the busy window's Load
    EXPECT_FALSE(orders->updatesEnabled());
  }
  EXPECT_TRUE(orders->updatesEnabled());
}

TEST_F(Progress, LauncherIsLeftAloneWhenAPlainRoutineDrivesTheWindow) {
  const auto orders = active_form("orders");
  ASSERT_EQ(QApplication::activeWindow(), orders.get());
  orders->focusstatus = false;
  frame::Routine pack(program().stack, "PACK_TABLES");
  processingstatusbar bar(std::string("Packing"), 4);
  bar.updatethermometer(2);
  processingmessage busy(std::string("Converting"));
  EXPECT_TRUE(orders->updatesEnabled());
  EXPECT_FALSE(orders->focusstatus);
}

TEST_F(Progress, WindowReleasedByTheEntryRoutineEndsTheEventLoop) {
  QTimer::singleShot(0, [] {
    frame::Routine entry(program().stack, "MAIN_PRG");
    delete new processingmessage(std::string("Starting"));
  });
  QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });  // guard: never hang
  EXPECT_EQ(QApplication::exec(), 0);
}

TEST(CalledFromMethod, NeedsAPointInTheNearestOtherRoutine) {
  struct Case {
    std::vector<std::string> stack;
    bool method;
  };
  const Case cases[] = {
      {{"BAR.INIT", "ORDERS.CMD.CLICK", "VYCOMM"}, true},
      {{"BAR.INIT", "PACK_TABLES", "VYCOMM"}, false},
      {{"BAR.ACTIVATE", "BAR.INIT", "PACK_TABLES"}, true},  // raised while its Init runs
      {{"BAR.INIT", "ORDERS.TXT.VALID"}, true},             // the ":NOSETFOCUS" mark is no point
      {{"BAR.INIT"}, false},
  };
  for (const Case& c : cases) {
    const std::string own = c.stack.front();
    EXPECT_EQ(called_from_method(c.stack, own), c.method) << c.stack[1 % c.stack.size()];
  }
}

}  // namespace
}  // namespace vy::ui
