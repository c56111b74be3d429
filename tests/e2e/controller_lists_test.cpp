// The control channel's message-buffer commands end to end: another program asks VyComm,
// running hidden, through its local service to clear a controller's message buffer and to add
// a line; the simulator process receives both commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "demo_folder.h"
#include "frame/control.h"
#include "frame/markers.h"

namespace {

using vy::e2e::DemoFolder;

TEST(DemoLists, TheMessageBufferCommandsReachTheController) {
  DemoFolder demo("127.41.0.1", "Poll_Interval=1000\r\n");  // machine 1 on 127.41.0.12
  ASSERT_TRUE(demo.made());
  const std::string run = demo.dir() + "/run";
  ::mkdir(run.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);  // VyComm's service and this client meet here
  ASSERT_TRUE(demo.start_simulator());
  demo.start_vycomm();
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(demo.dir());
  vy::frame::Program p;
  p.datadir = demo.dir() + "/";
  p.identity = vy::frame::machine_identity();
  std::string cleared;
  for (int i = 0; i < 600 && cleared != "T"; ++i) {
    cleared = vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.clear_message_buffer(1)", false, 2000);
    if (cleared != "T") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(cleared, "T");
  EXPECT_EQ(vy::frame::dde_comm(p, "vycomm.DDE_Result = vycomm.add_msg_line(2, 'Check coil', 1)", false, 2000), "T");
  std::filesystem::current_path(old);
  const std::string output = demo.stop_simulator();
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_NE(output.find("msgbuf 127.41.0.12:4000 018C\n"), std::string::npos) << output;
  EXPECT_NE(output.find("msgbuf 127.41.0.12:4000 0182Check coil\n"), std::string::npos) << output;
}

}  // namespace
