// The history conversion killed with SIGKILL at random moments, in a process of its own: every
// history file is afterwards either the old file, byte for byte, or the converted file whole,
// and a conversion run after the kill finishes the work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "hist_fixture.h"
#include "maintenance/histconv.h"

namespace vy::maintenance::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const Date kDay = Date::fromYmd(2026, 12, 1);
constexpr int kTrials = 60;

// hh:mm:ss of a second of the day.
std::string clock_text(int second) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", second / 3600 % 24, second / 60 % 60, second % 60);
  return buf;
}

// Rows already in machine and time order, so that the file's order is the same whether it
// is written in that order or as stored: a file converted twice is the same file.
std::vector<Values> old_rows(int n) {
  std::vector<Values> rows;
  const char* types[] = {"1", "7", "3", "2", "E", "8"};
  for (int i = 0; i < n; ++i)
    rows.push_back({{"type", Value::text(types[i % 6])}, {"machine", Value::number(1 + i * 3 / n)},
                    {"date", Value::date(kDay)}, {"time", Value::text(clock_text(6 * 3600 + i * 3 % n * 5))},
                    {"del_code", Value::number(i % 20)}, {"del_reason", Value::text(std::to_string(i % 20))},
                    {"qty", Value::number(1 + i % 4)}, {"length", Value::number(96 + i % 200)},
                    {"footage", Value::number(100 + i % 250)}, {"version", Value::text("3.29$1$RF")},
                    {"material", Value::text(i % 100 < 50 ? "M1" : "M2")}, {"invcoil", Value::text("C1")},
                    {"employ_id", Value::number(i % 9)}, {"downtime", Value::number(i % 7)}});
  return rows;
}

class ConversionKilled : public ::testing::Test {
 protected:
  ConversionKilled() {
    Values poll{{"machine", Value::number(1)}, {"lastshdate", Value::date(kDay)}};
    append_rows(d.dir() + "poll.dbf", {poll});
    // An old production file, a current one and a general file of the controller's date.
    make_table(history("PRD202612011.DBF"), kOldPrd, old_rows(4000));
    const Fields current = read_table(d.dir() + "producti.dbf").fields;
    std::vector<Values> now;
    for (int i = 0; i < 2000; ++i)
      now.push_back({{"type", Value::text("1")}, {"machine", Value::number(1 + i * 3 / 2000)},
                     {"date", Value::date(kDay)}, {"time", Value::text(clock_text(7 * 3600 + i * 3 % 2000 * 5))},
                     {"good", Value::number(i)}});
    make_table(history("PRD202612012.DBF"), current, now);
    make_table(history("GEN202612010.DBF"), read_table(d.dir() + "genlhist.dbf").fields,
               {{{"type", Value::text("G")}, {"reason", Value::text("C")}, {"reclaimed", Value::number(2)}}});
    for (const char* f : kFiles) original_[f] = bytes_of(history(f));
    // What an uninterrupted conversion makes of them.
    convert_history(m.env);
    for (const char* f : kFiles) converted_[f] = read_table(history(f));
  }
  std::string history(const std::string& name) const { return d.dir() + "HISTORY/" + name; }
  void restore() {
    for (const char* f : kFiles) std::ofstream(history(f), std::ios::binary) << original_[f];
  }
  // A conversion in a child process; killed after `delay`, or waited for when it is zero.
  static bool run_child(const std::string& dir, microseconds delay) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Maintainer child(dir);
      child.prompt = frame::ScriptedPrompt({}, 1);
      convert_history(child.env);
      ::_exit(0);
    }
    if (delay.count() > 0) {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
  }
  static bool same(const Read& a, const Read& b) {
    if (a.fields != b.fields || a.rows.size() != b.rows.size()) return false;
    for (size_t r = 0; r < a.rows.size(); ++r)
      for (const auto& [name, v] : a.rows[r]) {
        const Value& w = b.rows[r].at(name);
        if (v.type() != w.type() || v.asText() != w.asText() || v.asNumber() != w.asNumber() ||
            v.asDate().jd != w.asDate().jd)
          return false;
      }
    return true;
  }

  static constexpr const char* kFiles[] = {"PRD202612011.DBF", "PRD202612012.DBF", "GEN202612010.DBF"};
  MaintFolder d;
  Maintainer m{d.dir()};
  std::map<std::string, std::string> original_;
  std::map<std::string, Read> converted_;
};

TEST_F(ConversionKilled, EachFileIsTheOldOneOrTheConvertedOneWhole) {
  restore();
  const auto start = steady_clock::now();
  run_child(d.dir(), microseconds(0));
  const auto whole = duration_cast<microseconds>(steady_clock::now() - start);
  std::mt19937 random(static_cast<unsigned>(whole.count()));
  // The machine's load changes while the trials run: a kill that came after the end narrows
  // the window to the moment it came, so the kills keep landing inside the conversion.
  long window = whole.count() * 6 / 5;
  int old_seen = 0, converted_seen = 0, kills = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    restore();
    const long at = std::uniform_int_distribution<long>(1, window)(random);
    if (run_child(d.dir(), microseconds(at)))
      ++kills;
    else
      window = std::max(at, 2L);
    for (const char* f : kFiles) {
      const std::string path = history(f);
      if (bytes_of(path) == original_[f]) {
        ++old_seen;
        continue;
      }
      Read now;
      ASSERT_NO_THROW(now = read_table(path)) << "trial " << trial << ": " << f << " is neither";
      ASSERT_TRUE(same(now, converted_[f])) << "trial " << trial << ": " << f << " is neither";
      ++converted_seen;
    }
    // A run after the kill finishes what is left.
    run_child(d.dir(), microseconds(0));
    for (const char* f : kFiles) ASSERT_TRUE(same(read_table(history(f)), converted_[f])) << "trial " << trial << ": " << f;
    for (const auto& e : fs::directory_iterator(d.dir() + "HISTORY"))
      EXPECT_EQ(e.path().filename().string().rfind("~cv", 0), std::string::npos) << "left behind: " << e.path();
  }
  std::printf("%d kills in %d trials of %lld us: %d files old, %d converted\n", kills, kTrials,
              static_cast<long long>(whole.count()), old_seen, converted_seen);
  EXPECT_GT(kills, kTrials / 2);
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(converted_seen, 0);
}

}  // namespace
}  // namespace vy::maintenance::testing
