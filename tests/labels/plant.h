// A data folder made by mkdict from the suite's dictionary, with helpers to add rows by field
// name and read them back.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/table/table.h"
#include "support/tempdir.h"

namespace vy::labels::testing {

// Each test has its own fixture object, hence its own folder and fresh tables. add and get open
// the table anew on each call, so a test passes names and record numbers rather than table
// objects.
class Plant : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.dbf", path("std_win.dbf"));
    // The .fpt holds the memo fields of the .dbf, so the two must be copied together.
    std::filesystem::copy_file(VY_BINARY_DIR "/data/std_win.fpt", path("std_win.fpt"));
    const std::string cmd = VY_BINARY_DIR "/tools/mkdict/mkdict --make " + dir() + " > /dev/null";
    // system returns a wait status, so the exit code has to be unpacked from it. A failed ASSERT
    // in SetUp also keeps the test body from running.
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
  }
  std::string dir() const { return tmp_.path(); }
  std::string path(const std::string& name) const { return tmp_.path() + "/" + name; }
  std::string table(const std::string& name) const { return path(name + ".dbf"); }

  uint32_t add(const std::string& name, const std::map<std::string, Value>& values) {
    auto t = table::Table::open(table(name), {});
    std::vector<std::pair<int, Value>> v;
    for (const auto& [field, value] : values) {
      int i = t->fieldIndex(field);
      // A field the table lacks gives a negative index; the failure names table and field.
      EXPECT_GE(i, 0) << name << "." << field;
      v.emplace_back(i, value);
    }
    return t->append(v);
  }

  Value get(const std::string& name, uint32_t recno, const std::string& field) {
    auto t = table::Table::open(table(name), {.readOnly = true});
    std::string rec;
    t->read(recno, rec);
    return t->value(rec, t->fieldIndex(field));
  }

 private:
  test_support::TempDir tmp_{"vy-labels"};
};

// inline lets several test files include this header without duplicate definitions.
inline Value T(std::string s) { return Value::text(std::move(s)); }
inline Value N(double d) { return Value::number(d); }
inline Value L(bool b) { return Value::logical(b); }

}  // namespace vy::labels::testing
