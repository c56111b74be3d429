// The texts that describe one item to a controller: the item frame of the create and rewrite
// commands, the verification frame a read-back item is compared with, the hole-count text and
// the message-line text. Pure functions of the row, its order, the controller and the program;
// the caller reads the tables and the INI key `VyCommon` `FlipOption` ("TRUE") at each item.
#pragma once

#include <string>
#include <string_view>

namespace vy::orders {

struct FrameItem {
  std::string item_id;
  double bundle = 0, qty = 0, qdone = 0, length = 0, offset = 0, holecount = 0, pattern = 0;
  std::string option, status;
  bool stagger = false;
  std::string msg_text;
  std::string kelmpattrn;  // pattern name of a firmware-level item
  // duct pieces
  double T = 0, height = 0, width = 0, lock = 0;
  std::string P, CO, VE;
};

struct FrameOrder {
  std::string ordertype;  // "H": hole-count order
  std::string pcode;
};

struct FrameController {
  double uart_ver = 0;
  bool multiplier = false;  // the controller works in feet
  bool flipoptn = false;    // swap right and left
  std::string pcode;        // the product code it runs
  std::string version;      // firmware version text
};

struct FrameProgram {
  std::string variant;          // "HVAC", "BASIC", ...
  std::string customerVersion;  // "Quendrix" flips options unconditionally
  bool flipOption = false;      // INI FlipOption is "TRUE"
};

// What the firmware-level hook gives for the order's material.
struct FirmwareMaterial {
  int gauge = 0;
  std::string colour;
  double width = 0;
};


struct FrameInput {
  FrameItem item;
  FrameOrder order;
  FrameController controller;
  FrameProgram program;
  FirmwareMaterial material;  // read only at level 1.11
};

// One digit, a point, seven decimals, "E", sign and two digits: the ten-decimal mantissa with
// its last three decimals dropped (0.5 -> "5.0000000E-01").
std::string sci_text(double n);

// The option letter as sent: blank is "R"; "R" and "L" swap on a flipped controller.
std::string option_letter(const FrameInput& in);

std::string item_frame(const FrameInput& in);
std::string verification_frame(const FrameInput& in);
// The read-back of a firmware-level item as it is compared with its verification frame:
// without characters 9 to 12, then without the character two places after the first "$".
std::string firmware_readback(std::string_view text);
// Sent after the item of a hole-count order from level 2.06 (standard variant); empty otherwise.
std::string holecount_text(const FrameInput& in);
std::string message_line_text(const FrameInput& in);

}  // namespace vy::orders
