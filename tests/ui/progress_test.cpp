// Busy and progress windows: texts, the minimum display time on a driven clock, and Cancel.
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QImage>

#include "ui/progress.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class Progress : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    env().clock = &clock_;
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
  ASSERT_TRUE(glass.save(QString::fromStdString((env().progdir / "hourglass.bmp").string())));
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

}  // namespace
}  // namespace vy::ui
