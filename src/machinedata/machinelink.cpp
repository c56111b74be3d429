/*
 * Runs the setup and tool commands of one controller and holds the tests that decide whether a
 * machine is handled at all. Commands with an index reply pass through index_command, which takes
 * the controller off line on a malformed one; the loops test offline() before each exchange and so
 * stop by themselves. The walks keep the caller's current index in step with the replies, so that
 * later calls can go on from there.
 */
#include "machinedata/machinelink.h"

#include <cstdio>
#include <cstdlib>

#include "link/port.h"
#include "link/vycomm.h"
#include "orders/exchange.h"
#include "platform/expr/format.h"

namespace vy::machinedata {

using orders::kExchangeCap;

std::string machine_text(double machine) { return std::to_string(static_cast<long>(machine)); }

bool in_group(double machine, const std::string& group) {
  char digits[8];
  // Modulo 1000 drops higher digits: machine 12 gives "012" and group "0", machine 1234 gives
  // "234" and group "2".
  std::snprintf(digits, sizeof digits, "%03d", static_cast<int>(machine) % 1000);
  return std::string(1, digits[0]) == group;
}

bool served(link::vycomm& e, table::WorkArea& poll, double machine) {
  const link::PollRow* row = e.poll_row(machine);
  // The seek has to come first, since the field tests after it read the row it lands on.
  return poll.seek(Value::number(machine)) && poll.field("active").asLogical() &&
         expr::valText(poll.field("memory_prc").asText()) > 20 && row && row->Err_Count < e.Max_Err_Count;
}

IndexReply MachineLink::index_command(const std::string& frame) {
  const std::optional<std::string> reply = send(frame);
  if (!reply) return {};
  IndexReply r = parse_index_reply(*reply);
  if (!r.wellFormed) take_offline();
  return r;
}

IndexReply MachineLink::m_command(std::string_view sub) { return index_command("M" + std::string(sub)); }
IndexReply MachineLink::t_command(std::string_view sub) { return index_command("T" + std::string(sub)); }

// Steps one entry per exchange and trusts the index in the reply over its own count. From 3 to 5
// it sends "+", reads 4, sends "+", reads 5 and ends. Only exchanges that were malformed or
// brought the index no nearer use up the cap, so a long list can still be walked to its end.
template <class Stops>
IndexReply MachineLink::walk(char letter, int target, int& current, Stops stops) {
  IndexReply r;
  if (target == 0) return r.result = "1", r;
  bool good = true;
  for (int idle = 0; idle < kExchangeCap && !offline();) {
    const int before = std::abs(target - current);
    // After a bad reply the position is uncertain, so the bare letter asks for it without moving.
    // The same is done when current already equals the target, to confirm it with the controller.
    const bool read = !good || current == target;
    r = index_command(std::string(1, letter) + (read ? "" : current < target ? "+" : "-"));
    good = r.wellFormed;
    if (good) current = r.index;
    if (good && (stops(r.result) || current == target)) break;
    if (!good || std::abs(target - current) >= before) ++idle;
  }
  return r;
}

IndexReply MachineLink::index_setups(int target, int& current) {
  return walk('M', target, current, [](const std::string& r) { return r == "1"; });
}

IndexReply MachineLink::index_tools(int target, int& current) {
  return walk('T', target, current, [](const std::string& r) { return r == "1" || r == "2" || r == "6"; });
}

SetupRead MachineLink::ml_command() {
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send("ML");
    if (!reply) continue;
    SetupRead r = parse_ml_reply(*reply);
    if (!r.wellFormed) take_offline();
    return r;
  }
  return {};
}

std::string MachineLink::mc_command(std::string_view name, std::string_view value) {
  const std::string frame = mc_frame(name, value);
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send(frame);
    if (!reply) continue;
    // The result is the ninth and last character; any other length counts as malformed.
    if (reply->size() == 9) return reply->substr(8, 1);
    take_offline();
    return " ";
  }
  return "";
}

ToolRead MachineLink::tl_command(double level) {
  const std::string frame = tl_frame(level);
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const std::optional<std::string> reply = send(frame);
    if (!reply) continue;
    ToolRead r = parse_tl_reply(*reply, level);
    // With the port's off-line bookkeeping, not the error count alone.
    if (!r.wellFormed) take_offline();
    return r;
  }
  return {};
}

// An unanswered create may still have reached the controller, so the current tool is compared
// before sending again. When it matches, the result from that read stands in for the lost one;
// when the read fails, the method gives up rather than risk a second copy.
std::string MachineLink::create_tool(const Tool& tool, double level) {
  const std::string frame = create_tool_frame(tool, level);
  for (int attempt = 0; attempt < kExchangeCap && !offline(); ++attempt) {
    const IndexReply sent = index_command(frame);
    if (sent.answered) return sent.result;
    const ToolRead back = tl_command(level);
    if (!back.wellFormed) break;
    if (same_tool(back.tool, tool, level)) return back.result;
  }
  return "";  // never seen to go in
}

std::string MachineLink::delete_tools() {
  // Unlike a create, the delete is simply sent again after a lost reply, with no read in between.
  for (int tries = 0; tries < kExchangeCap && !offline(); ++tries) {
    const IndexReply r = index_command("TX");
    if (r.answered) return r.result;
  }
  return "";
}

}  // namespace vy::machinedata
