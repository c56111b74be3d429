// label-printer-sim: a serial label printer on a pseudo-terminal, as a process of its own.
//   label-printer-sim [--zebra MODEL | --dpl [LETTERS] | --echo | --silent] [--graphics TEXT]
//                     --out FILE
// It answers the printer probe as a Zebra of that model (the default, "Z4000"), as a DPL
// printer with eight status letters, as a line that echoes everything, or not at all; TEXT is
// the list of stored graphics it answers. It prints "pty DEVICE", then "ready", appends every
// byte it receives to FILE as it comes, and runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include "label-printer-sim/label_printer.h"

namespace {

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "label-printer-sim: %s\n", why.c_str());
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  using vy::sim::LabelPrinterSim;
  LabelPrinterSim::Options o;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto next = [&]() -> std::string {
      if (i + 1 >= argc) usage(std::string(a) + " takes a value");
      return argv[++i];
    };
    if (a == "--zebra") {
      o.kind = LabelPrinterSim::Kind::Zebra;
      o.model = next();
    } else if (a == "--dpl") {
      o.kind = LabelPrinterSim::Kind::Dpl;
      if (i + 1 < argc && argv[i + 1][0] != '-') o.status = argv[++i];
    } else if (a == "--echo") {
      o.kind = LabelPrinterSim::Kind::Echo;
    } else if (a == "--silent") {
      o.kind = LabelPrinterSim::Kind::Silent;
    } else if (a == "--graphics") {
      o.graphics = next();
    } else if (a == "--out") {
      out = next();
    } else {
      usage("unknown option " + std::string(a));
    }
  }
  if (out.empty()) usage("give --out FILE");
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the printer's thread starts

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  if (!file) usage("cannot write " + out);
  LabelPrinterSim printer(o);
  std::printf("pty %s\nready\n", printer.open_pty().c_str());
  std::fflush(stdout);
  size_t written = 0;
  const timespec tick{0, 20'000'000};
  for (;;) {
    const int signal = sigtimedwait(&signals, nullptr, &tick);
    const std::string bytes = printer.received();
    if (bytes.size() > written) {
      file.write(bytes.data() + written, static_cast<std::streamsize>(bytes.size() - written)) << std::flush;
      written = bytes.size();
    }
    if (signal > 0) return 0;
  }
}
