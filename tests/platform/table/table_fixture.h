// A fresh folder per test for table files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include "support/tempdir.h"

namespace vy::table::testing {

class TempDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir + "/" + name; }
  test_support::TempDir tmp_{"vy-table"};
  std::string dir = tmp_.path();
};

}  // namespace vy::table::testing
