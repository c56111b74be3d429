// The printer set-up dialog: errors inside it are ignored, and it works on the program's printer.
#include <QApplication>
#include <QPrinter>
#include <QTimer>
#include <stdexcept>

#include "platform/expr/error.h"
#include "ui/printersetup.h"
#include "uitest.h"

namespace vy::ui {
namespace {

class PrinterSetup : public test::UiTest {};

TEST_F(PrinterSetup, ErrorsWhileTheDialogIsOpenAreIgnored) {
  EXPECT_FALSE(printersetup([](QPrinter&) { throw XbaseError(1705, "LPT1", "File access denied"); }));
  EXPECT_FALSE(printersetup([](QPrinter&) { throw std::runtime_error("driver"); }));
  QPrinter* seen = nullptr;
  EXPECT_TRUE(printersetup([&](QPrinter& p) { seen = &p; }));
  EXPECT_EQ(seen, &program_printer());
}

TEST_F(PrinterSetup, DialogOpensModallyAndClosesQuietly) {
  QString opened;
  QTimer::singleShot(0, [&opened] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      opened = w->objectName();
      w->close();
    }
  });
  printersetup();
  EXPECT_EQ(opened, "printersetup");
}

}  // namespace
}  // namespace vy::ui
