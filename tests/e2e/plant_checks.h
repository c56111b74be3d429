// What the end-to-end tests wait for and read back from a running plant: a condition under a
// generous deadline, the tools a unit uploaded, an item's pattern, a unit on line, the
// simulator's lines, VyComm's message log; and a control row for VyComm.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/table/session.h"
#include "platform/text/text.h"

namespace vy::e2e {

// Waits for the condition, at most about `seconds`: by default three minutes, as an import
// or schedule pass that runs every minute may have just gone by on a loaded machine.
template <class F>
bool eventually(F&& condition, int seconds = 180) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// The rows of `tools.dbf` in `dir` that belong to the unit.
inline int tools_of(const std::string& dir, double machine) {
  table::Session s;
  table::WorkArea& tools = s.use(dir + "/tools.dbf", {.readOnly = true});
  int n = 0;
  for (tools.goTop(); !tools.eof(); tools.skip()) n += tools.field("machine").asNumber() == machine;
  return n;
}

// The pattern of the item with this id in `items.dbf` of `dir`; -1 when there is none.
inline double item_pattern(const std::string& dir, const std::string& item_id) {
  table::Session s;
  table::WorkArea& items = s.use(dir + "/items.dbf", {.readOnly = true});
  for (items.goTop(); !items.eof(); items.skip())
    if (text::trim(items.field("item_id").asText()) == item_id) return items.field("pattern").asNumber();
  return -1;
}

// The unit's `poll` row in `dir` shows it on line.
inline bool on_line(const std::string& dir, double machine) {
  table::Session s;
  table::WorkArea& poll = s.use(dir + "/poll.dbf", {.readOnly = true});
  for (poll.goTop(); !poll.eof(); poll.skip())
    if (poll.field("machine").asNumber() == machine) return text::trim(poll.field("status").asText()) != "OFF LINE";
  return false;
}

// A row of the control table of `dir` for comm group 0, as the plant's main program writes it.
inline void control(const std::string& dir, const std::string& command) {
  table::Session s;
  s.use(dir + "/controll.dbf")
      .append({{"command", Value::text(command)}, {"processed", Value::text("C")}, {"commgroup", Value::text("0")}});
}

// The rest of each line of `text` that starts with `head`.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(head)) out.push_back(line.substr(head.size()));
  return out;
}

// Whether VyComm's message log in `dir` holds a message with `text` in it.
inline bool logged(const std::string& dir, const std::string& text) {
  table::Session s;
  table::WorkArea& messages = s.use(dir + "/mesglog.dbf", {.readOnly = true});
  for (messages.goTop(); !messages.eof(); messages.skip())
    if (messages.field("message").asText().find(text) != std::string::npos) return true;
  return false;
}

}  // namespace vy::e2e
