/*
 * Checks how probePrinter names a label printer from its answers to at most two probes. The second
 * is sent only if the first, ~HI, brings nothing back; an answer that names no known printer still
 * ends the probing. The scripted port loads one answer per write and hands it out over the reads
 * that follow.
 */
#include "labels/probe.h"

#include <gtest/gtest.h>

#include <deque>

namespace vy::labels {
namespace {

// Answers each write with the next scripted answer, delivered over the following reads.
class ScriptedPrinter : public LabelPort {
 public:
  explicit ScriptedPrinter(std::deque<std::string> answers) : answers_(std::move(answers)) {}
  void write(const std::string& bytes) override {
    writes.push_back(bytes);
    // A new write drops whatever was left unread, and once the script is used up a write gets
    // silence.
    pending_ = answers_.empty() ? "" : answers_.front();
    if (!answers_.empty()) answers_.pop_front();
  }
  std::string read(int) override {
    ++reads;
    // The 23 bytes of the second case take two reads, 16 and then 7, so the pieces have to be
    // joined.
    const std::string chunk = pending_.substr(0, 16);  // a few bytes a read
    pending_.erase(0, chunk.size());
    return chunk;
  }
  int lastError() const override { return 0; }
  std::vector<std::string> writes;
  int reads = 0;

 private:
  std::deque<std::string> answers_;
  std::string pending_;
};

TEST(Probe, PrinterKindsByTheirAnswers) {
  struct Case {
    const char* why;
    std::deque<std::string> answers;
    std::string kind;
    size_t writes;
  };
  const Case cases[] = {
      {"an echo of the probe", {"~HI\r"}, "", 1},
      {"a Zebra 4000", {"\x02Z4000,V60.13,8,4096KB\x03"}, "ZEBRA4000", 1},
      {"both names: the first of the table", {"S4M Z4000"}, "ZEBRA4000", 1},
      {"an S4M", {"\x02S4M-200dpi\x03"}, "ZEBRAS4M", 1},
      {"a 6M plus", {"Z6MPlus"}, "ZEBRA6M+", 1},
      {"eight status letters", {"", "NNYNNNNN\r"}, "C.ITOH", 2},
      {"seven status letters", {"", "NNYNNNN-Y\r"}, "", 2},
      {"nothing", {"", ""}, "", 2},
  };
  for (const Case& k : cases) {
    ScriptedPrinter p(k.answers);
    EXPECT_EQ(probePrinter(p), k.kind) << k.why;
    ASSERT_EQ(p.writes.size(), k.writes) << k.why;
    EXPECT_EQ(p.writes[0], "~HI\r");
    if (k.writes > 1) {
      EXPECT_EQ(p.writes[1], "\x01" "A\r");
    }
    // A limit for both probes together, so a silent printer cannot hold the caller for long.
    EXPECT_LE(p.reads, 42) << k.why;
  }
}

}  // namespace
}  // namespace vy::labels
