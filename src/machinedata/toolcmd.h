// Texts of the setup and tool commands and the reading of their replies, as pure functions.
// The index frames ("M", "T" and their steps, "TX", the creates and "MC") all answer in nine
// characters; a tool's create and read frames follow the controller's interface level in four
// bands: below 3.01, from 3.01 (axis and y offset), from 3.15 (kerf) and from 3.27 ("$"-separated,
// the read giving the kerf before the name).
#pragma once

#include <string>
#include <string_view>

namespace vy::machinedata {

// The nine-character reply: status 3, index 4-8, result 9.
struct IndexReply {
  bool answered = false, wellFormed = false;  // malformed: the controller goes off line
  char status = ' ';                          // "S": changed since the last backup
  int index = 0;
  std::string result;  // empty after a failed exchange or a malformed reply
};
IndexReply parse_index_reply(std::string_view reply);

// The "ML" reply: name "$" value "$" result.
struct SetupRead {
  bool answered = false, wellFormed = false;
  std::string name = " ", value = " ", result;
};
SetupRead parse_ml_reply(std::string_view reply);
// "MC" + name + "$" + value + "$", both without trailing blanks.
std::string mc_frame(std::string_view name, std::string_view value);

struct Tool {
  int tool = 0, press = 0, gag = 0, axis = 0;
  double offset = 0, yoff = 0, kerf = 0;
  std::string name;
};

// 0 below 3.01, 1 from 3.01, 2 from 3.15, 3 from 3.27.
int tool_band(double level);
// The stored name trimmed, at most its first 8 characters.
std::string sent_name(std::string_view name);
// The create of a tool with option "+" (or another option character).
std::string create_tool_frame(const Tool& t, double level, char option = '+');
// "TL", "TLE", "TLE1" or "Tl".
std::string tl_frame(double level);

struct ToolRead {
  bool answered = false, wellFormed = false;
  Tool tool;
  std::string result;
};
// A read reply of the band's layout; values the band does not carry read as 0.
ToolRead parse_tl_reply(std::string_view reply, double level);

// The tool read back equals the wanted one as the band's create carries it: tool, press, gag,
// offset, the name as sent; axis and y offset from 3.01; kerf from 3.15.
bool same_tool(const Tool& read, const Tool& wanted, double level);

// A number as the controllers keep their values, to the thousandth: a value read back compares
// so, whatever digits its text has.
long thousandths(double v);

}  // namespace vy::machinedata
