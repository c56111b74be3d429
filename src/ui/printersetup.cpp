#include "ui/printersetup.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <exception>

namespace vy::ui {

QPrinter& program_printer() {
  static QPrinter* printer = new QPrinter;  // kept to the end: printer drivers tear down late
  return *printer;
}

bool printersetup(const std::function<void(QPrinter&)>& dialog) {
  try {
    dialog(program_printer());
    return true;
  } catch (const std::exception&) {
    return false;  // the set-up failed; the program prints as before
  }
}

void printersetup() {
  printersetup([](QPrinter& printer) {
    QPrintDialog d(&printer);
    d.setObjectName("printersetup");
    d.exec();
  });
}

bool printer_ready() {
  const QPrinterInfo printer = QPrinterInfo::defaultPrinter();
  if (printer.isNull()) return false;
  const QPrinter::PrinterState state = printer.state();
  return state == QPrinter::Idle || state == QPrinter::Active;
}

}  // namespace vy::ui
