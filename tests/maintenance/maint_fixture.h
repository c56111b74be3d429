// A data folder with every table of the delivered dictionary, a station of the suite that
// maintains it, and helpers that damage table headers the ways the check must find.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame/user_fixture.h"
#include "maintenance/env.h"
#include "settings/datadict.h"

namespace vy::maintenance::testing {

namespace fs = std::filesystem;
inline const std::string kLibrary = VY_BINARY_DIR "/src/transport/corvanelink/libcorvanelink.so";

class MaintFolder : public frame::testing::UserFolder {
 public:
  MaintFolder() {
    settings::datadict({"MAKE", dir() + "std_win.dbf", ""}, {.dataDir = dir()});
    settings::writeStdOld(dir());
  }
  // Overwrites bytes of a table's header.
  void poke32(const std::string& file, long at, uint32_t value) const {
    std::fstream f(dir() + file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
  void poke16(const std::string& file, long at, uint16_t value) const {
    std::fstream f(dir() + file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.put(static_cast<char>(value & 0xFF));
    f.put(static_cast<char>(value >> 8));
  }
  void cut(const std::string& file, uintmax_t size) const { fs::resize_file(dir() + file, size); }
  size_t count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// The maintaining program: a station with the maintenance's view of it.
struct Maintainer : frame::testing::Station {
  explicit Maintainer(const std::string& dir, std::string identity = "SHOP1 # ann")
      : Station(dir, std::move(identity)) {
    p.mqelsysname = "CORVANE";
  }
  Env env{p, settings, session, nullptr, nullptr, kLibrary};
};

}  // namespace vy::maintenance::testing
