// Screen print: Ctrl+P prints the running program's main window or saves it as a bitmap.
//
// `print_screen` picks the main window's title from the program stack, asks (or, with
// `ScreenToPrinter` "T" in `PrintSettings`, does not ask) whether to print or save, and hands
// the window to `PrintAWindow` or `CaptureAWindow`. The capture is the toolkit's own, so the
// key needs no capture library; in modeless windows typed input keeps it. Failures to find, capture, save or print are not reported. What
// touches the workstation (printers, windows, the save dialog, the waits) can be replaced.
#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "frame/program.h"

class QPrinter;
class QWidget;

namespace vy::ui {

// The running program's main window title, from the innermost routine that names one; the
// communications program's is its engine window's title for its comm group. Empty: none.
std::string screen_print_title(const frame::Program& p);
// "CORVANE-COMM" for comm group 0, "CORVANE-COMM #3" for group 3.
std::string engine_title(const frame::Program& p);

enum class ScreenTarget { None, Printer, File };

// What to do for the `ScreenToPrinter` switch and the printer count: the message to show
// (0: none, go straight to `targets[0]`) and the target of each button, first to last.
struct ScreenPrintBranch {
  int message = 0;
  std::string icon;
  std::vector<std::string> buttons;
  std::vector<ScreenTarget> targets;
  // The target of an answer; 0 (closed without a button) and Cancel give None.
  ScreenTarget target(int answer) const;
};
ScreenPrintBranch screen_print_branch(bool to_printer, int printers);

// The workstation as screen print sees it; an empty member uses the platform's own.
struct ScreenPrintHooks {
  std::function<int()> printer_count;
  std::function<QWidget*(const std::string& title)> find_window;  // top-level, by exact title
  std::function<std::string(const std::string& proposed)> save_name;  // empty: cancelled
  std::function<void(int ms)> wait;
  QPrinter* printer = nullptr;  // none: the program's printer
};

// `print_screen`: the whole Ctrl+P routine.
void print_screen(const ScreenPrintHooks& hooks = {});

// Prints the window's image as one job named `job`; false when nothing was printed.
bool PrintAWindow(QWidget& window, const std::string& job, const ScreenPrintHooks& hooks = {});
// Asks for a file name (proposing `proposed`, type BMP) and saves the window's image there
// as a BMP; false when cancelled or nothing was saved.
bool CaptureAWindow(QWidget& window, const std::string& proposed, const ScreenPrintHooks& hooks = {});

// Whether Ctrl+P sent to `target` runs the screen print: always in a modal window; in a
// modeless one only where no control takes typed input, which gets the key as ordinary input.
bool screen_print_key_bound(const QWidget* target);

// Binds Ctrl+P for the whole application to `print_screen` with `hooks`, as
// `screen_print_key_bound` says. The binding lives until the returned object (owned by the
// application) is deleted.
QObject* bind_screen_print(ScreenPrintHooks hooks = {});

}  // namespace vy::ui
