// The tile-kerf create step: writes one tile-kerf row into the controller of the current
// `poll` row, and when the create's answer is lost reads the row back to learn whether it
// went through, so that a noisy line neither loses nor doubles a row.
#include <algorithm>

#include "link/supervision.h"
#include "link/vycomm.h"
#include "platform/text/text.h"

namespace vy::link {

namespace {

// Creates that got no answer while every read-back showed another row: give up after these.
constexpr int kMaxCreates = 10;

}  // namespace

double vycomm::current_poll_machine() {
  table::WorkArea* poll = session.find("poll");
  return poll && !poll->eof() ? poll->field("machine").asNumber() : 0;
}

std::string vycomm::r_command(double machine, const std::string& command, double level) {
  (void)level;
  const std::string reply = Rs485->transmit(machine, "R" + command, static_cast<int>(Std_Timeout));
  if (Rs485->Last_Error != 0) return {};
  if (reply.size() != 9 || !num_string(reply.substr(3, 5))) {
    take_machine_offline(machine, true);
    return {};
  }
  return reply.substr(8, 1);
}

std::string vycomm::rl_command(double machine, double level, KerfRow& row) {
  (void)level;
  const std::string reply = Rs485->transmit(machine, "RL", static_cast<int>(Std_Timeout));
  if (Rs485->Last_Error != 0) return {};
  std::vector<std::string> parts;
  size_t from = 2;
  for (size_t p; (p = reply.find('$', from)) != std::string::npos; from = p + 1) parts.push_back(reply.substr(from, p - from));
  if (parts.size() < 4 || !num_string(parts[2]) || !num_string(parts[3])) {
    take_machine_offline(machine, true);
    row = {"", "", "0", "0"};
    return {};
  }
  row = {parts[0], parts[1], parts[2], parts[3]};
  return reply.substr(reply.size() - 1);
}

std::string vycomm::create_tile_kerf(const std::string& option, const std::string& material, const std::string& pcode,
                                     const std::string& kerf1, const std::string& kerf2, double level,
                                     std::string& result) {
  const double machine = current_poll_machine();
  const KerfRow wanted{text::trim(material), text::trim(pcode), text::trim(kerf1), text::trim(kerf2)};
  const auto same = [](const KerfRow& a, const KerfRow& b) {
    return text::rtrim(a.material) == text::rtrim(b.material) && text::rtrim(a.pcode) == text::rtrim(b.pcode) &&
           text::rtrim(a.kerf1) == text::rtrim(b.kerf1) && text::rtrim(a.kerf2) == text::rtrim(b.kerf2);
  };
  const auto online = [&] {
    const PollRow* r = poll_row(machine);
    return r && r->Err_Count < Max_Err_Count;
  };
  bool failed = true;
  for (int create = 0; create < kMaxCreates; ++create) {
    KerfRow working = wanted;
    result = r_command(machine, "C" + option + wanted.material + "$" + wanted.pcode + "$" + wanted.kerf1 + "$" +
                                    wanted.kerf2 + "$", level);
    failed = Rs485->Last_Error != 0;
    bool read_back = false;
    while (failed && online()) {
      result = rl_command(machine, level, working);
      failed = Rs485->Last_Error != 0;
      read_back = true;
    }
    if (!online()) break;
    if (!read_back || same(working, wanted)) {
      failed = Rs485->Last_Error != 0;
      break;
    }
    failed = true;  // another row came back: create again
  }
  if (failed) result.clear();
  return result;
}

}  // namespace vy::link
