/*
 * Identifies the printer in two exchanges: the Zebra query first, then, if that names no model,
 * the DPL status request. Both collect their answer piece by piece until a test on the accumulated
 * text holds.
 */
#include "labels/probe.h"

#include <functional>

namespace vy::labels {
namespace {

const std::string kProbe = "~HI\r";

struct Model {
  const char* answer;
  const char* kind;
};
constexpr Model kModels[] = {{"Z4000", "ZEBRA4000"},  {"Z6000", "ZEBRA6000"},   {"Z4MPlus", "ZEBRA4M+"},
                             {"Z6MPlus", "ZEBRA6M+"}, {"105SL", "ZEBRA105SL"}, {"S4M", "ZEBRAS4M"}};

std::string zebraKind(const std::string& answer) {
  for (const Model& m : kModels)
    if (answer.find(m.answer) != std::string::npos) return m.kind;
  return {};
}

// The letters must be consecutive: seven, a carriage return and one more do not count, as any
// other character resets the run.
bool eightStatusLetters(const std::string& answer) {
  int run = 0;
  for (char ch : answer) {
    run = ch == 'Y' || ch == 'N' || ch == 'C' ? run + 1 : 0;
    if (run >= 8) return true;
  }
  return false;
}

// Up to 21 reads, 50 ms apart, until `done` holds or the port fails.
std::string collect(LabelPort& port, const std::function<bool(const std::string&)>& done) {
  std::string answer;
  for (int i = 0; i < 21 && port.lastError() == 0; ++i) {
    // The first read does not wait; the other twenty wait 50 ms each, about one second in all for
    // a silent printer.
    answer += port.read(i == 0 ? 0 : 50);
    if (done(answer)) break;
  }
  return answer;
}

}  // namespace

std::string probePrinter(LabelPort& port, bool* echoed) {
  if (echoed) *echoed = false;
  port.write(kProbe);
  if (port.lastError() != 0) return {};
  const std::string answer = collect(port, [](const std::string& a) { return a == kProbe || !zebraKind(a).empty(); });
  // An echo must equal the probe exactly, with nothing before or after it.
  if (answer == kProbe) {
    if (echoed) *echoed = true;
    return {};
  }
  if (const std::string kind = zebraKind(answer); !kind.empty()) return kind;
  if (port.lastError() != 0) return {};
  // The literal is split because "\x01A" would be read as the single byte 0x1A.
  port.write("\x01" "A\r");
  const std::string status = collect(port, eightStatusLetters);
  return port.lastError() == 0 && eightStatusLetters(status) ? "C.ITOH" : "";
}

}  // namespace vy::labels
