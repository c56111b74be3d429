// A compound index made on a disk with no room left: the index file's header is written
// through a shared mapping, so a header whose blocks were never taken would end the process
// with a signal at its first store. Each case runs in a child process on a small file system
// of the test's own and must end in the disk-full error, never a signal; with room made, the
// same step succeeds.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/expr/error.h"
#include "platform/table/cdx.h"
#include "platform/table/table.h"
#include "support/otherprocess.h"
#include "support/smalldisk.h"

namespace vy::table {
namespace {

struct Case {
  const char* name;
  std::function<void(const std::string& dir)> before;  // while there is room
  std::function<void(const std::string& dir)> step;    // on the full disk
};

std::string parts(const std::string& dir) { return dir + "/parts.dbf"; }

void make_parts(const std::string& dir) {
  Table::create(parts(dir), {{"ID", 'N', 8}, {"NAME", 'C', 12}});
  auto t = Table::open(parts(dir), {.exclusive = true});
  for (int id = 1; id <= 50; ++id) t->append({{0, Value::number(id)}, {1, Value::text("N" + std::to_string(id))}});
}

const Case kCases[] = {
    {"a new index file", [](const std::string&) {},
     [](const std::string& dir) { CompoundIndex::create(dir + "/new.cdx"); }},
    {"a table's first tag", make_parts,
     [](const std::string& dir) { Table::open(parts(dir), {.exclusive = true})->createTag("ID", "ID"); }},
    {"a table's index written anew", make_parts,
     [](const std::string& dir) {
       Table::open(parts(dir), {.exclusive = true})->replaceIndex({{.name = "NAME", .keyExpr = "UPPER(NAME)"}});
     }},
};

// The step ends in the disk-full error (true), or in another error, no error or a signal.
bool fails_as_full(const std::function<void()>& step) {
  return vy::test_support::in_another_process([&] {
    try {
      step();
    } catch (const XbaseError& e) {
      if (e.code() == err::kDiskFull) return;
      throw;
    }
    throw std::runtime_error("no error");
  });
}

TEST(FullDisk, AnIndexMadeWithNoRoomLeftFailsAsAFullDiskNeverBySignal) {
  vy::test_support::SmallDisk disk(1024);
  ASSERT_TRUE(disk.ok()) << disk.error();
  for (const Case& c : kCases) {
    const std::string dir = disk.path() + "/" + c.name;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0) << c.name;
    c.before(dir);
    ASSERT_TRUE(disk.fill(0)) << c.name;
    EXPECT_TRUE(fails_as_full([&] { c.step(dir); })) << c.name;
    disk.make_room();
    EXPECT_TRUE(vy::test_support::in_another_process([&] { c.step(dir); })) << c.name << ", with room";
  }
}

}  // namespace
}  // namespace vy::table
