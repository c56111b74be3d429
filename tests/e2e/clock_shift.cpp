// The end-to-end tests with the clock elsewhere: with VY_E2E_CLOCK set ("YYYY-MM-DD hh:mm:ss",
// or "hh:mm:ss" for today) a test program starts again under libfaketime with the wall clock
// at that moment, and every program it starts (VyComm, the simulators, the X servers) keeps
// the same offset; the steady clock stays real, so deadlines and time-outs keep their length.
//   VY_E2E_CLOCK="22:10:00" ctest -j 30      the whole suite, the end-to-end tests at 22:10
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The moment named, in local time; -1 when it does not read as one.
time_t named_moment(const std::string& at) {
  const time_t now = ::time(nullptr);
  tm when{};
  ::localtime_r(&now, &when);
  const char* end = ::strptime(at.c_str(), "%Y-%m-%d %H:%M:%S", &when);
  if (!end || *end) {
    ::localtime_r(&now, &when);
    end = ::strptime(at.c_str(), "%H:%M:%S", &when);
  }
  if (!end || *end) return -1;
  when.tm_isdst = -1;
  return ::mktime(&when);
}

[[maybe_unused]] const bool kShifted = [] {
  const char* at = ::getenv("VY_E2E_CLOCK");
  if (!at || !*at || ::getenv("FAKETIME")) return false;  // not asked, or shifted already
  const time_t target = named_moment(at);
  if (target < 0) {
    std::fprintf(stderr, "VY_E2E_CLOCK=%s is not YYYY-MM-DD hh:mm:ss or hh:mm:ss\n", at);
    ::_exit(2);
  }
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string line{std::istreambuf_iterator<char>(in), {}};
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  std::vector<std::string> args{"faketime", "-f", std::to_string(target - ::time(nullptr)), std::string(self, n)};
  for (size_t from = line.find('\0') + 1; from < line.size();) {  // after the program's own name
    const size_t to = line.find('\0', from);
    args.push_back(line.substr(from, to - from));
    from = to + 1;
  }
  if (args[2][0] != '-') args[2] = "+" + args[2];
  ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execvp("faketime", argv.data());
  std::perror("VY_E2E_CLOCK: faketime");
  ::_exit(2);
}();

}  // namespace
