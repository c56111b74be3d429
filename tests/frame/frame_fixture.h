// A temporary data folder that is the current folder for one test.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include "support/tempdir.h"

namespace vy::frame::testing {

class TempFolder {
 public:
  TempFolder() {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ::setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  }
  ~TempFolder() { std::filesystem::current_path(old_); }
  std::string dir() const { return dir_ + "/"; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  test_support::TempDir tmp_{"vy-frame"};
  std::string dir_ = tmp_.path();
  std::filesystem::path old_;
};

}  // namespace vy::frame::testing
