// An SQL import into a real engine: the data source of the test's parameter made fresh
// (SQLite, or the private PostgreSQL server), a connection for the test's own statements, and
// the saved copies of the imports in a temporary folder of the test's own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "fixture.h"
#include "imports/order_fixture.h"
#include "sql/odbc.h"
#include "sql/servers.h"

namespace vy::sql {

class EngineImport : public imports::testing::OrderImportTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // A subclass makes its source tables after this, unless the test is skipped.
  void SetUp() override {
    if (std::string why; !fresh_source(GetParam(), why)) GTEST_SKIP() << why;
    std::filesystem::create_directories(tmp_.path() + "/tmp");
    ::setenv("TMPDIR", (tmp_.path() + "/tmp").c_str(), 1);
    c.emplace(std::get<Connection>(Connection::connect(GetParam(), pg() ? test_support::SqlServers::kPgUser : "", "")));
  }
  void TearDown() override { ::unsetenv("TMPDIR"); }
  bool pg() const { return GetParam() == test_support::SqlServers::kPostgres; }

  std::optional<Connection> c;
};

}  // namespace vy::sql
