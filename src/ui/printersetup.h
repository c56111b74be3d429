// `printersetup`: the printer set-up dialog over the printer the program prints on. Whatever
// fails while the dialog is open is ignored; outside it errors go on as before.
#pragma once

#include <functional>

class QPrinter;

namespace vy::ui {

// The printer the program's reports go to; the set-up dialog changes it.
QPrinter& program_printer();

// Runs `dialog` on the program's printer, ignoring any error it raises; false when one was.
bool printersetup(const std::function<void(QPrinter&)>& dialog);

// Opens the platform's printer set-up dialog.
void printersetup();

// The print system's default printer exists and can take a job (idle or printing).
bool printer_ready();

}  // namespace vy::ui
