#include "ui/screenprint.h"

#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QPrinter>
#include <QWidget>

#include "frame/prompt.h"
#include "ui/controls.h"
#include "ui/uitest.h"

namespace vy::ui {
namespace {

using T = ScreenTarget;

TEST(ScreenPrintBranch, FourCasesOfSwitchAndPrinters) {
  struct Case {
    bool to_printer;
    int printers;
    int message;
    std::vector<std::string> buttons;
    std::vector<T> targets;
  };
  const Case cases[] = {
      {true, 2, 0, {}, {T::Printer}},
      {false, 1, 4318, {"Printer", "File", "Cancel"}, {T::Printer, T::File, T::None}},
      {false, 0, 4330, {"File", "Cancel"}, {T::File, T::None}},
      {true, 0, 4329, {"Ok"}, {T::None}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.to_printer) + " printers " + std::to_string(c.printers));
    const ScreenPrintBranch b = screen_print_branch(c.to_printer, c.printers);
    EXPECT_EQ(b.message, c.message);
    EXPECT_EQ(b.buttons, c.buttons);
    EXPECT_EQ(b.icon, c.message == 0 ? "" : c.message == 4329 ? "exclaim" : "question");
    for (size_t i = 0; i < c.targets.size(); ++i) EXPECT_EQ(b.target(static_cast<int>(i) + 1), c.targets[i]);
    EXPECT_EQ(b.target(0), T::None);  // closed without a button
    EXPECT_EQ(b.target(static_cast<int>(c.targets.size()) + 1), T::None);
  }
}

TEST(ScreenPrintTitle, EngineWindowOfTheCommGroup) {
  frame::Program p;
  p.stack.push("VYCOMM");
  p.stack.push("VYCOMM_PRG");  // not the program's own routine
  EXPECT_EQ(screen_print_title(p), "CORVANE-COMM");
  p.commgroup = "0";
  EXPECT_EQ(screen_print_title(p), "CORVANE-COMM");
  p.commgroup = "3";
  EXPECT_EQ(screen_print_title(p), "CORVANE-COMM #3");
  EXPECT_EQ(engine_title(p), "CORVANE-COMM #3");
}

TEST(ScreenPrintTitle, InnermostNamingRoutineDecidesInRowOrder) {
  struct Case {
    std::vector<std::string> outermost_first;
    std::string title;
  };
  const Case cases[] = {
      {{"VYOPTIONS", "PRINT_SCREEN"}, "CORVANE-OPTIONS"},
      {{"VYCOMM", "REVMAIN"}, "CORVANE-REVERT"},         // REVMAIN before the MAIN row
      {{"MAIN_PRG"}, ""},                                // excluded, nothing else names one
      {{"TRSECURITY.INIT"}, "CORVANE-SECURITY"},
      {{"STATION_ALONE"}, "CORVANE-STATION"},
      {{"FORM1.CMDOK.CLICK"}, ""},
  };
  for (const Case& c : cases) {
    frame::Program p;
    p.commgroup = "2";
    for (const std::string& n : c.outermost_first) p.stack.push(n);
    EXPECT_EQ(screen_print_title(p), c.title) << c.outermost_first.back();
  }
}

class ScreenPrint : public test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    main_ = std::make_unique<QWidget>();
    printer_ = std::make_unique<QPrinter>();
    main_->setWindowTitle("CORVANE-COMM");
    main_->resize(321, 203);
    main_->show();
    hooks_.printer_count = [this] { return printers_; };
    hooks_.wait = [this](int ms) { waits_.push_back(ms); };
    hooks_.save_name = [this](const std::string& proposed) {
      proposed_.push_back(proposed);
      return save_to_;
    };
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(QString::fromStdString((root_ / "print.pdf").string()));
    hooks_.printer = printer_.get();
  }

  std::string bmp() const { return (root_ / "CORVANE-COMM ScreenPrint.bmp").string(); }

  // Made after the application exists.
  std::unique_ptr<QWidget> main_;
  std::unique_ptr<QPrinter> printer_;
  ScreenPrintHooks hooks_;
  int printers_ = 0;
  std::vector<int> waits_;
  std::vector<std::string> proposed_;
  std::string save_to_;
};

TEST_F(ScreenPrint, CaptureSavesTheWindowAsBmpOfItsSize) {
  save_to_ = bmp();
  ASSERT_TRUE(CaptureAWindow(*main_, "CORVANE-COMM ScreenPrint", hooks_));
  EXPECT_EQ(proposed_, std::vector<std::string>{"CORVANE-COMM ScreenPrint"});
  EXPECT_EQ(waits_, std::vector<int>{1500});
  QImage back;
  ASSERT_TRUE(back.load(QString::fromStdString(save_to_), "BMP"));
  EXPECT_EQ(back.size(), main_->size());
}

TEST_F(ScreenPrint, CancelledSaveDialogSavesNothing) {
  EXPECT_FALSE(CaptureAWindow(*main_, "CORVANE-COMM ScreenPrint", hooks_));
  EXPECT_TRUE(waits_.empty());
  EXPECT_FALSE(std::filesystem::exists(bmp()));
}

TEST_F(ScreenPrint, PrintWritesOneJobToThePrinter) {
  ASSERT_TRUE(PrintAWindow(*main_, "CORVANE-COMM ScreenPrint", hooks_));
  EXPECT_EQ(printer_->docName(), "CORVANE-COMM ScreenPrint");
  EXPECT_GT(std::filesystem::file_size(root_ / "print.pdf"), 0u);
}

TEST_F(ScreenPrint, SwitchOnWithPrinterPrintsAtOnce) {
  settings().set("PrintSettings", "ScreenToPrinter", "T");
  printers_ = 1;
  frame::ScriptedPrompt prompt;
  frame::PromptScope scope(prompt);
  print_screen(hooks_);
  EXPECT_TRUE(prompt.asked.empty());
  EXPECT_TRUE(waits_.empty());
  EXPECT_GT(std::filesystem::file_size(root_ / "print.pdf"), 0u);
}

TEST_F(ScreenPrint, SwitchOnWithoutPrinterOnlyWarns) {
  settings().set("PrintSettings", "ScreenToPrinter", "T");
  frame::ScriptedPrompt prompt({1});
  frame::PromptScope scope(prompt);
  print_screen(hooks_);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 4329);
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(proposed_.empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "print.pdf"));
}

TEST_F(ScreenPrint, FileAnswerWaitsThenSavesWithTheProposedName) {
  save_to_ = bmp();
  frame::ScriptedPrompt prompt({1});  // "File" of the no-printer question
  frame::PromptScope scope(prompt);
  print_screen(hooks_);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].number(), 4330);
  EXPECT_EQ(waits_, (std::vector<int>{3000, 1500}));
  EXPECT_EQ(proposed_, std::vector<std::string>{"CORVANE-COMM ScreenPrint"});
  EXPECT_TRUE(std::filesystem::exists(save_to_));
}

TEST_F(ScreenPrint, CancelOrClosedBoxDoesNothingAndDoesNotWait) {
  printers_ = 1;
  for (int answer : {3, 0}) {
    frame::ScriptedPrompt prompt({answer});
    frame::PromptScope scope(prompt);
    print_screen(hooks_);
    ASSERT_EQ(prompt.asked.size(), 1u);
    EXPECT_EQ(prompt.asked[0].number(), 4318);
  }
  EXPECT_TRUE(waits_.empty());
  EXPECT_TRUE(proposed_.empty());
  EXPECT_FALSE(std::filesystem::exists(root_ / "print.pdf"));
}

TEST_F(ScreenPrint, OtherCommGroupFindsItsOwnEngineWindow) {
  program().commgroup = "3";
  main_->setWindowTitle("CORVANE-COMM #3");
  save_to_ = bmp();
  frame::ScriptedPrompt prompt({1});
  frame::PromptScope scope(prompt);
  print_screen(hooks_);
  EXPECT_EQ(proposed_, std::vector<std::string>{"CORVANE-COMM #3 ScreenPrint"});
  EXPECT_TRUE(std::filesystem::exists(save_to_));
}

TEST_F(ScreenPrint, MissingWindowStopsSilently) {
  main_->setWindowTitle("Something else");
  frame::ScriptedPrompt prompt({1});
  frame::PromptScope scope(prompt);
  print_screen(hooks_);
  EXPECT_TRUE(proposed_.empty());
}

TEST_F(ScreenPrint, CtrlPInADialogTakesTheMainWindow) {
  save_to_ = bmp();
  std::unique_ptr<QObject> binding(bind_screen_print(hooks_));
  QDialog dialog;
  dialog.setWindowTitle("Orders");
  dialog.resize(150, 90);
  dialog.show();
  frame::ScriptedPrompt prompt({1});
  frame::PromptScope scope(prompt);
  QKeyEvent press(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
  QCoreApplication::sendEvent(&dialog, &press);
  ASSERT_EQ(prompt.asked.size(), 1u);
  QImage back;
  ASSERT_TRUE(back.load(QString::fromStdString(save_to_), "BMP"));
  EXPECT_EQ(back.size(), main_->size());

  binding.reset();  // unbound: the key does nothing more
  QKeyEvent again(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
  QCoreApplication::sendEvent(&dialog, &again);
  EXPECT_EQ(prompt.asked.size(), 1u);
}

TEST_F(ScreenPrint, CtrlPPrintsFromModalFormsAndIsTypedInputInModelessOnes) {
  save_to_ = bmp();
  std::unique_ptr<QObject> binding(bind_screen_print(hooks_));
  frame::ScriptedPrompt prompt({0});  // closed without a button: nothing is saved
  frame::PromptScope scope(prompt);
  auto press = [](QWidget& target) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier, "\x10");
    QCoreApplication::sendEvent(&target, &key);
  };

  QDialog modeless;
  auto* name = new atextbox(&modeless);
  auto* notes = new aeditbox(&modeless);
  modeless.show();
  press(*name);
  press(*notes);
  EXPECT_TRUE(prompt.asked.empty());  // ordinary input of the controls
  press(modeless);
  EXPECT_EQ(prompt.asked.size(), 1u);  // the window itself: the program's hot key

  QDialog modal;
  modal.setModal(true);
  auto* field = new atextbox(&modal);
  modal.show();
  press(*field);
  EXPECT_EQ(prompt.asked.size(), 2u);
}

}  // namespace
}  // namespace vy::ui
