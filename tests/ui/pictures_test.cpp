// The shipped pictures: every box, busy window and the about box finds and shows one.
#include <QPixmap>

#include "ui/about.h"
#include "ui/messagebox.h"
#include "ui/progress.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class ShippedPictures : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    program().progdir = VY_SOURCE_DIR "/data/pictures/";
    program().clock = &clock_;  // the busy windows' minimum display passes at once
  }
  FakeClock clock_;
};

TEST_F(ShippedPictures, EveryIconWordOfTheBoxShowsAPicture) {
  for (const char* word : {"", "question", "exclaim", "stop", "inform", "answer", "hourglass", "print"}) {
    frame::Question q;
    q.icon = word;
    q.buttons = {"Ok"};
    qelmessagebox box(q);
    EXPECT_EQ(box.Image1->pixmap().size(), QSize(32, 32)) << word;
  }
}

TEST_F(ShippedPictures, BusyWindowsShowTheHourglassAndThePrinter) {
  processingstatusbar bar(std::string("Packing"), 2);
  EXPECT_FALSE(bar.image1->pixmap().isNull());
  processingmessage busy(std::string("Converting"));
  EXPECT_FALSE(busy.Aimage1->pixmap().isNull());
  auto* print = new waitprocessmessage(std::string("Printing"));
  EXPECT_FALSE(print->Image1->pixmap().isNull());
  delete print;
}

TEST_F(ShippedPictures, AboutBoxShowsTheLogo) {
  about box("VYCOMM", false);
  EXPECT_FALSE(box.logo->pixmap().isNull());
}

}  // namespace
}  // namespace vy::ui
