/*
 * Runs pattern and operation commands against one controller and recovers when an exchange fails.
 * Each command is built as a frame, goes out through `send`, and its reply is parsed into a struct
 * in which an empty result stands for failure. The walks, searches and writes are layered on those
 * single exchanges, with the caller keeping the current position between walks. Operation commands
 * act on the controller's current pattern, so a pattern has to be found or created first.
 */
#include "machinedata/patternlink.h"

#include <cstdlib>

#include "link/port.h"
#include "link/vycomm.h"
#include "orders/exchange.h"
#include "platform/text/text.h"

namespace vy::machinedata {

using orders::kExchangeCap;

namespace {

bool stops_pattern_walk(const std::string& r) { return r == "1" || r == "2" || r == "3" || r == "A"; }
bool stops_operation_walk(const std::string& r) { return r == "1" || r == "2" || r == "3"; }

}  // namespace

PatternReply PatternLink::p_command(std::string_view sub, double level) {
  const std::optional<std::string> reply = send(p_frame(sub, level));
  if (!reply) {
    PatternReply failed;
    // A fresh `PatternReply` holds a blank result, so it must be cleared here: callers tell a
    // failure by the empty string.
    failed.result.clear();
    return failed;
  }
  return parse_p_reply(*reply, level);
}

OperationReply PatternLink::po_command(std::string_view sub) {
  const std::optional<std::string> reply = send(po_frame(sub));
  if (!reply) return OperationReply{.result = ""};
  OperationReply r = parse_po_reply(*reply);
  if (!r.wellFormed) take_offline();
  return r;
}

OperationRead PatternLink::pol_command(double level) {
  const std::optional<std::string> reply = send(pol_frame(level));
  if (!reply) return OperationRead{.result = ""};
  OperationRead r = parse_pol_reply(*reply);
  if (!r.wellFormed) take_offline();
  return r;
}

// After a failed exchange `current` falls to 0, the default index, so the next frame is a plain
// read that finds the true position before any further step. From 1 to target 3 it sends "+" twice
// and stops at index 3.
PatternReply PatternLink::index_pattern(int target, double level, int& current) {
  PatternReply r;
  if (target == 0) return r.result = "1", r;
  bool good = true;
  for (int idle = 0; idle < kExchangeCap && !offline();) {
    const int before = std::abs(target - current);
    const bool read = !good || current == target;
    r = p_command(read ? "" : current < target ? "+" : "-", level);
    current = r.index;
    good = r.answered && !r.result.empty();
    if (r.answered && stops_pattern_walk(r.result)) break;
    if (good && current == target) break;
    // Only exchanges that bring the position no nearer count towards the cap, so a long walk is
    // not cut short.
    if (!good || std::abs(target - current) >= before) ++idle;
  }
  return r;
}

std::string PatternLink::index_operation(int target, int& current) {
  if (target == 0) return "1";
  OperationReply r;
  bool good = true;
  for (int idle = 0; idle < kExchangeCap && !offline();) {
    const int before = std::abs(target - current);
    const bool read = !good || current == target;
    r = po_command(read ? "" : current < target ? "+" : "-");
    current = r.index;
    good = r.wellFormed;
    if (good && (stops_operation_walk(r.result) || current == target)) break;
    if (!good || std::abs(target - current) >= before) ++idle;
  }
  return r.result;
}

PatternReply PatternLink::until_answered(std::string_view sub, double level) {
  PatternReply r;
  r.result.clear();
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries)
    if ((r = p_command(sub, level)).answered) break;
  return r;
}

PatternReply PatternLink::find_pattern(int number, double level, std::string& address) {
  PatternReply r;
  // The address may meanwhile hold another pattern, so the number in the reply decides; a mismatch
  // falls through to the search by number.
  if (orders::levelCode(level) >= 200 && !text::trim(address).empty()) {
    r = until_answered("SA" + text::trim(address), level);
    if (r.answered && !r.result.empty() && r.pattern == number) return address = r.address, r;
  }
  r = until_answered("ST" + pattern_number(number), level);
  for (int more = 0; r.answered && r.result == "9" && more < kExchangeCap; ++more)
    r = until_answered("SD" + pattern_number(number), level);
  // A search still unfinished at the cap counts as a malformed reply.
  if (r.result == "9") r.result.clear();
  // After no reply this is the default blank, so the next call goes straight to the search by
  // number.
  address = r.address;
  return r;
}

PatternReply PatternLink::create_pattern(int number, double level) {
  PatternReply r;
  r.result.clear();
  for (int attempt = 0; attempt < kCreatePatternAttempts && !offline(); ++attempt) {
    r = p_command("C+" + pattern_number(number) + "P", level);
    if (!r.answered) r = until_answered("", level);
    if (!r.answered) break;
    // Result "0" with another number means the create did not go in, so it is sent again; other
    // results go back to the caller.
    if (r.pattern == number || r.result != "0") return r;
  }
  r.result.clear();  // never seen to go in
  return r;
}

std::string PatternLink::delete_pattern(int number) {
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const PatternReply sent = p_command("D", 0);
    if (sent.answered) return sent.result;
    const PatternReply back = until_answered("", 0);
    if (!back.answered) break;
    // Another pattern being current shows that the lost delete took effect. The same number still
    // there leads to a second "D", unless the result is "1" or "2".
    if (back.pattern != number || back.result == "1" || back.result == "2") return back.result;
  }
  return "";
}

std::string PatternLink::create_operation(const Operation& op, double level) {
  const std::string frame = create_operation_frame(op, level);
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    if (const std::optional<std::string> reply = send(frame)) {
      const OperationReply r = parse_po_reply(*reply);
      if (!r.wellFormed) take_offline();
      return r.result;
    }
    OperationRead back;
    for (int tries = 0; tries < kExchangeCap && !offline() && !back.answered; ++tries) back = pol_command(level);
    if (!back.wellFormed) break;
    // Equal values show that the operation went in although its reply was lost; other values send
    // the same frame again.
    if (same_operation(back.op, op) || stops_operation_walk(back.result)) return back.result;
  }
  return "";
}

std::string PatternLink::delete_operations() {
  OperationReply r;
  r.result.clear();
  for (int tries = 0; tries < kExchangeCap && !offline() && !r.answered; ++tries) r = po_command("X");
  return r.result;
}

void PatternLink::unlock(double level) {
  if (!offline()) {
    orders::Controller(engine_, machine_, level).lock_controller("UnLock", "Patterns");
  } else if (const std::optional<std::string> frame = orders::lock_command("UnLock", "Patterns")) {
    send(*frame);
  }
}

}  // namespace vy::machinedata
