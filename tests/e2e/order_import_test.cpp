// A running VyComm takes an order file dropped into its data folder at its import step.
#include <gtest/gtest.h>
#include <signal.h>

#include "platform/table/session.h"
#include "platform/text/text.h"
#include "vycomm_fixture.h"

namespace {

using namespace vy::e2e;
using namespace std::chrono;

// Opens the table afresh on each call, read-only, so every poll of the test sees the rows as they
// stand while VyComm writes them. Rows come back in table order as "order:status", trimmed of
// padding, for example "100:UNSCHED".
std::vector<std::string> orders(const std::string& dir) {
  vy::table::Session s;
  vy::table::WorkArea& a = s.use(dir + "/schedule.dbf", {.readOnly = true});
  std::vector<std::string> found;
  for (a.goTop(); !a.eof(); a.skip())
    found.push_back(vy::text::trim(a.field("order").asText()) + ":" + vy::text::trim(a.field("status").asText()));
  return found;
}

TEST(OrderImport, AFileDroppedIntoTheDataFolderBecomesOrders) {
  DataFolder d;
  d.ini("[User]\r\nMaster=" + vy::frame::machine_identity() +
        "\r\n[Vy_Comm]\r\nPoll_Interval=1000\r\n[Activity Times]\r\nImport=1\r\n");
  const pid_t pid = d.start();
  ASSERT_TRUE(d.wait_started()) << d.read("messages.out");
  {
    // Written under another name and renamed, as a producer should hand a file over.
    std::ofstream(d.dir() + "/drop.tmp", std::ios::binary)
        << "\"100\",\"M1\",\"P1\",1,2,120,\"\",\"\",\"\",\"\",\"\",\"1\",\"A\",,0\r\n"
           "\"200\",\"M1\",\"P1\",1,1,60,\"\",\"\",\"\",\"\",\"\",\"1\",\"A\",,0\r\n";
    // The unnamed stream above is closed at the end of its statement, so the rename gives the
    // import name to a file that is already complete.
    fs::rename(d.dir() + "/drop.tmp", d.dir() + "/ORDERIN.DEL");
  }
  std::vector<std::string> found;
  // At most 300 rounds of 100 ms, about 30 seconds. One row alone keeps the loop waiting; on a
  // timeout the comparison below shows what was found.
  for (int i = 0; i < 300 && found.size() < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(100));
    found = orders(d.dir());
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(found, (std::vector<std::string>{"100:UNSCHED", "200:UNSCHED"})) << d.read("messages.out");
  EXPECT_FALSE(fs::exists(d.dir() + "/ORDERIN.DEL"));
}

}  // namespace
