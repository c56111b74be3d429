// Tables: any table, memo and compound index file is opened through a work area, walked in
// every order, sought and written to, driven by a few command bytes. Only xBase errors may
// come out.
#include <sys/resource.h>

#include <csignal>
#include <stdexcept>
#include <string>

#include "fuzz.h"
#include "platform/table/session.h"

namespace {

using vy::Value;
using vy::table::WorkArea;

constexpr long kMaxRows = 2000;  // rows visited by one walk
constexpr size_t kMaxCommands = 32;

// A damaged header can point a write far past the end of its file; such a write fails (EFBIG)
// instead of leaving a sparse file of a terabyte behind.
bool limitFileSize() {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{64 << 20, 64 << 20};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

void readRow(WorkArea& wa) {
  for (int i = 0, n = static_cast<int>(wa.table().layout().fields.size()); i < n; ++i) wa.field(i);
  wa.isDeleted();
}

void walk(WorkArea& wa, bool forward) {
  forward ? wa.goTop() : wa.goBottom();
  for (long n = 0; n < kMaxRows && !(forward ? wa.eof() : wa.bof()); ++n) {
    readRow(wa);
    wa.skip(forward ? 1 : -1);
  }
}

// The current row's values, or another row's, to write back.
std::vector<std::pair<std::string, Value>> rowValues(WorkArea& wa, size_t limit) {
  std::vector<std::pair<std::string, Value>> values;
  for (const auto& f : wa.table().fields()) {
    if (values.size() >= limit) break;
    values.emplace_back(f.name, wa.field(f.name));
  }
  return values;
}

void command(WorkArea& wa, uint8_t op, uint8_t arg) {
  auto tags = wa.table().tags();
  auto fields = wa.table().fields();
  switch (op % 8) {
    case 0:
      return walk(wa, true);
    case 1:
      return walk(wa, false);
    case 2: {
      size_t k = arg % (tags.size() + 1);
      return wa.setOrder(k == tags.size() ? "" : tags[k].name);
    }
    case 3:  // a key taken from the current row's fields
      if (wa.eof()) wa.goTop();
      if (!fields.empty()) wa.seek(wa.field(fields[arg % fields.size()].name));
      return;
    case 4:
      return wa.appendBlank();
    case 5: {  // a copy of the current row (or a prefix of its fields) as a new one
      auto values = rowValues(wa, arg % 16 + 1);
      return wa.append(values);
    }
    case 6:
      if (!wa.eof() && !fields.empty()) wa.replace(fields[arg % fields.size()].name, wa.field(fields[(arg / 7) % fields.size()].name));
      return;
    default:
      if (wa.eof()) return;
      return arg & 1 ? wa.deleteRecord() : wa.recall();
  }
}

}  // namespace

// Input: table, memo, index and commands, separated by the mark below.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool limited = limitFileSize();
  if (!limited) vy::fuzz::finding("cannot limit the file size");
  auto parts = vy::fuzz::split(data, size, std::string_view("\0VYFZ\0", 6), 4);
  const std::string base = vy::fuzz::scratch() + "/t";
  vy::fuzz::put(base + ".dbf", parts[0]);
  vy::fuzz::put(base + ".fpt", parts[1]);
  vy::fuzz::put(base + ".dbt", parts[1]);
  vy::fuzz::put(base + ".cdx", parts[2]);
  const std::string& ops = parts[3];
  vy::table::Session session;
  try {
    WorkArea& wa = session.use(base + ".dbf", {.exclusive = true});
    walk(wa, true);
    for (const auto& tag : wa.table().tags()) {
      wa.setOrder(tag.name);
      walk(wa, true);
    }
    for (size_t i = 0; i + 1 < ops.size() && i / 2 < kMaxCommands; i += 2)
      command(wa, static_cast<uint8_t>(ops[i]), static_cast<uint8_t>(ops[i + 1]));
  } catch (const vy::XbaseError&) {
  } catch (const std::exception& e) {
    vy::fuzz::finding(std::string("not an xBase error: ") + e.what());
  }
  return 0;
}
