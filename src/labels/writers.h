// The two label printer languages: `zebraprinter` writes one label in ZPL, `citohprinter` in
// DPL (C.Itoh, Datamax and their family), from the label's element rows with each row's text
// already taken from the sample data. Every command is one write of the port; a command goes
// out only while the port reports no error, so after a port error nothing more of the label
// is sent and the caller sees the error. A label with an element whose position or size does
// not fit the fixed digits of the language (below 0, or 10,000 units and more for a position)
// is refused before anything is sent.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vy::labels {

// One row of the element list, with the text it prints.
struct LabelElement {
  std::string font;
  double size = 0, h_mul = 0, v_mul = 0, bc_hieght = 0;
  std::string rotation;  // degrees then the degree sign
  double xcoord = 0, ycoord = 0;
  std::string selector, printtxt, text;
};

// The printer port as the writers use it.
class LabelPort {
 public:
  virtual ~LabelPort() = default;
  virtual void write(const std::string& bytes) = 0;
  // What has arrived after waiting `ms` milliseconds.
  virtual std::string read(int ms) = 0;
  virtual int lastError() const = 0;
};

struct LabelJob {
  std::string printerKind;  // ZPL: "ZEBRA4000" when empty
  double labellength = 0;   // inches; 0: the label is measured from its height and printed inverted
  std::string labeltype = "COIL";
  double txtnbritms = 0, txtfirsty = 0, txtyinc = 0;  // item lines of bundle labels
  bool hexdump = false;
  // Message 4104: a logo not stored on the printer, or whose name holds a command character.
  std::function<void(const std::string& logo)> missingLogo;
  // The element that refused the label: it does not fit the language's fields (message 4135).
  std::function<void(const LabelElement& element)> doesNotFit;
};

// An element for a message: its text and its place, "\"TEXT\" at x, y" in inches.
std::string elementPlace(const LabelElement& element);

struct DplSetup {
  std::string heat = "06", slew = "G", speed = "G", dots = "11";
};
// The DPL set-up of `labelprinter.ini` in `progdir` (section PrinterSetup), read for every
// label; the defaults for a missing file or key.
DplSetup dplsetup(const std::string& progdir);

// False when the label was refused and nothing of it sent.
bool zebraprinter(LabelPort& port, const LabelJob& job, const std::vector<LabelElement>& rows);
bool citohprinter(LabelPort& port, const LabelJob& job, const DplSetup& setup, const std::vector<LabelElement>& rows);

}  // namespace vy::labels
