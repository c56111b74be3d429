// A data folder with the import work tables and the export queue made from the delivered
// dictionary, a host that records warnings and activity texts, and the data sources.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/table/session.h"
#include "platform/table/table.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "sql/host.h"
#include "sql/methods.h"
#include "sql/servers.h"
#include "support/tempdir.h"

namespace vy::sql {

// The fields of a table as data/std_win.txt lists them.
inline std::vector<table::FieldDef> dictionary_fields(const std::string& table) {
  // A file that cannot be opened yields no lines, so the result is an empty field list and not an
  // error.
  std::ifstream in(VY_SOURCE_DIR "/data/std_win.txt");
  std::vector<table::FieldDef> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    for (std::string c; std::getline(ss, c, '|');) cols.push_back(text::trim(c));
    // The table name matches in any case, so "imp_part" finds lines written in upper case, while
    // the FIELD mark must match exactly. The size test comes first because columns 0 to 4 are read
    // without further checks.
    if (cols.size() < 5 || text::upper(cols[0]) != text::upper(table) || cols[1] != "FIELD") continue;
    // A line such as "imp_ord|FIELD|qty|N|6|0" becomes QTY, type 'N', width 6, no decimals. A
    // missing or empty sixth column also means 0 decimals; a width that is not a number makes
    // std::stoi throw.
    out.push_back({.name = text::upper(cols[2]), .type = cols[3][0], .width = std::stoi(cols[4]),
                   .decimals = cols.size() > 5 && !cols[5].empty() ? std::stoi(cols[5]) : 0});
  }
  return out;
}

// The export queue: the production template and the queue's own columns.
inline std::vector<table::FieldDef> queue_fields() {
  auto f = dictionary_fields("PRODUCTI");
  const std::vector<table::FieldDef> own = {
      {.name = "DATE_", .type = 'D', .width = 8},       {.name = "TIME_", .type = 'C', .width = 8},
      {.name = "ORDER_", .type = 'C', .width = 20},     {.name = "OPTION_", .type = 'C', .width = 1},
      {.name = "STARTLNGTH", .type = 'N', .width = 11, .decimals = 3},
      {.name = "OTH_ADJST", .type = 'N', .width = 11, .decimals = 3},
      {.name = "SQLSTATUS", .type = 'C', .width = 1},   {.name = "WEBSTATUS", .type = 'C', .width = 1},
      {.name = "QELSTATUS", .type = 'C', .width = 1},   {.name = "QELRECNO", .type = 'N', .width = 11}};
  // The queue's own columns follow the template's. Nothing drops duplicates, so a name present in
  // both lists would be defined twice.
  f.insert(f.end(), own.begin(), own.end());
  return f;
}

// Empties the data source `dsn` for a test; false (with the reason) when PostgreSQL's server
// programs are absent.
inline bool fresh_source(const std::string& dsn, std::string& why) {
  // Any name other than kPostgres is treated as the SQLite source, which has no way to report
  // false here.
  test_support::SqlServers& s = test_support::SqlServers::get();
  if (dsn != test_support::SqlServers::kPostgres) {
    s.fresh_sqlite();
    return true;
  }
  if (!s.postgres(&why)) return false;
  // CASCADE takes tables and functions along with the schema. The schema must be made again at
  // once, or the tests' unqualified CREATE TABLE statements would have nowhere to go.
  s.psql("DROP SCHEMA public CASCADE; CREATE SCHEMA public;");
  return true;
}

// Stands in for the engine or window behind SqlMethods: whatever would be shown is appended to
// public lists in call order. The configuration and settings are handed out by reference, so a
// change a test makes between two calls is what the next read sees.
class TestHost : public SqlHost {
 public:
  explicit TestHost(std::string datadir) : datadir_(std::move(datadir)) {}
  const link::Configuration& cfg() const override { return config; }
  void warn(int message, const std::vector<std::string>& params) override { warnings.push_back({message, params}); }
  void warn_text(const std::string& text) override { texts.push_back(text); }
  // An announced text is both logged and made the current line, whereas restore_activity sets only
  // the line. A test can therefore find the line back at "idle" and still read the announced texts
  // from the log.
  void activity(const std::string& text) override {
    activities.push_back(text);
    line = text;
  }
  std::string activity_text() const override { return line; }
  void restore_activity(const std::string& text) override { line = text; }
  std::string datadir() const override { return datadir_; }
  // The clock stands still at 4 March 2026, 13:05:07. The second value is milliseconds since
  // midnight: 46800 + 300 + 7 = 47107 seconds, times 1000.
  DateTime now() const override { return {Date::fromYmd(2026, 3, 4).jd, (13 * 3600 + 5 * 60 + 7) * 1000}; }
  const Settings& settings() const override { return settings_; }
  Settings& own_settings() { return settings_; }
  // Returns the flag itself, so tests and callers can set it through the reference. The role's
  // number is the index and must stay within 0 to 3.
  bool& verified(Role role) override { return flags[static_cast<int>(role)]; }

  std::vector<int> numbers() const {
    std::vector<int> out;
    for (const auto& w : warnings) out.push_back(w.first);
    return out;
  }

  link::Configuration config;
  std::vector<std::pair<int, std::vector<std::string>>> warnings;
  std::vector<std::string> texts;  // warnings of the exchange's own words
  std::vector<std::string> activities;
  std::string line = "idle";
  // Roles start out verified; a test clears a flag to reach the refused path.
  bool flags[4] = {true, true, true, true};

 private:
  std::string datadir_;
  Settings settings_;
};

class SqlTest : public ::testing::Test {
 protected:
  using Servers = test_support::SqlServers;

  void SetUp() override {
    // Only the SQLite source is emptied here; a fixture that uses PostgreSQL calls fresh_source
    // after this SetUp.
    Servers::get().fresh_sqlite();
    for (const char* t : {"imp_part", "imp_cust", "imp_matl", "imppcode", "imp_ord", "bundlein", "coilin"})
      table::Table::create(path(std::string(t) + ".dbf"), dictionary_fields(t));
    table::Table::create(path("exptfile.dbf"), queue_fields());
  }

  std::string path(const std::string& name) const { return dir.path() + "/" + name; }

  // A connection to one of the two data sources; the test skips when PostgreSQL is absent.
  Connection connect(const std::string& dsn) {
    auto c = Connection::connect(dsn, dsn == Servers::kPostgres ? Servers::kPgUser : "", "");
    if (auto* f = std::get_if<Failure>(&c)) {
      ADD_FAILURE() << "cannot connect to " << dsn << ": " << (f->records.empty() ? "" : f->records[0].message);
      // ADD_FAILURE only records the failure and there is no Connection to return, so the
      // exception is what ends the test.
      throw std::runtime_error("no connection");
    }
    return std::move(std::get<Connection>(c));
  }

  // Runs statements that must succeed.
  static void exec(Connection& c, const std::vector<std::string>& statements) {
    // FAIL leaves only this function: the remaining statements are not run, but the calling test
    // goes on.
    for (const std::string& s : statements) {
      auto r = c.run(s);
      if (auto* f = std::get_if<Failure>(&r))
        FAIL() << s << ": " << (f->records.empty() ? "?" : f->records[0].message);
    }
  }

  static Rows query(Connection& c, const std::string& s, const std::vector<Param>& params = {}) {
    auto r = c.execute(s, params);
    // A failed query is recorded and gives empty Rows, so callers must not count on a first row
    // being there.
    if (auto* f = std::get_if<Failure>(&r)) {
      ADD_FAILURE() << s << ": " << (f->records.empty() ? "?" : f->records[0].message);
      return {};
    }
    return std::get<Rows>(r);
  }

  // The text of an Error.txt in the data folder ("" when none).
  std::string error_txt() const {
    // Binary mode keeps the "\r\n" line ends, which tests compare literally.
    std::ifstream in(path("Error.txt"), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The order of these three members matters: the host takes its folder from dir, and methods is
  // built on the host. They are destroyed in reverse.
  test_support::TempDir dir{"vy-sqldata"};
  TestHost host{dir.path() + "/"};
  SqlMethods methods{host};
};

// Parameterised over the two data sources; PostgreSQL cases skip when its programs are absent.
class BothSources : public SqlTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    // GTEST_SKIP returns from this SetUp only, so a derived fixture must check IsSkipped() before
    // it goes on with its own setup.
    if (std::string why; !fresh_source(GetParam(), why)) GTEST_SKIP() << why;
  }
  bool pg() const { return GetParam() == Servers::kPostgres; }
  std::string dsn() const { return GetParam(); }
  std::string user() const { return pg() ? Servers::kPgUser : ""; }
};

class PostgresTest : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    if (std::string why; !fresh_source(Servers::kPostgres, why)) GTEST_SKIP() << why;
  }
};

// GoogleTest allows only letters, digits and underscores in these names, so fixed words are used
// in place of the data source name.
inline std::string source_name(const ::testing::TestParamInfo<std::string>& info) {
  return info.param == test_support::SqlServers::kPostgres ? "PostgreSQL" : "SQLite";
}

}  // namespace vy::sql
