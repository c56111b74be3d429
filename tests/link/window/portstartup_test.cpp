// Port start-up: the dialog loop until a serial port opens, and the comm-view switch.
#include <QMenuBar>

#include "frame/prompt.h"
#include "link/window/portstartup.h"
#include "ui/uitest.h"

namespace vy::link {
namespace {

// Ports that open after a given number of resets; every call is logged.
class FakeEngine : public PortStartupEngine {
 public:
  void stop_timer() override { log += "stop "; }
  void start_timer() override { log += "start "; }
  std::string activity() const override { return text; }
  void updatevalue(const std::string& t) override { text = t; }
  // Fails until the reset numbered opens_at: with 4, resets one to three return the failure text
  // and the fourth returns "T". A network port succeeds at once.
  std::string reset_comm_port() override {
    ++resets;
    log += "reset ";
    open = network || resets >= opens_at;
    return open ? "T" : answer;
  }
  // Logs the caller but leaves `open` as it is; a later is_port_open() answers as before.
  void close_ports(const std::string& caller) override { log += "close:" + caller + " "; }
  bool port_array_empty() const override { return false; }
  bool is_port_open() const override { return open || network; }
  bool hidden() const override { return hide; }
  void show_port_dialog() override {
    ++dialogs;
    log += "dialog ";
  }

  std::string text = "Idle", log, answer = "The default port COM1 did not open.";
  int resets = 0, dialogs = 0, opens_at = 1;
  bool open = false, network = false, hide = false;
};

class PortStartup : public ui::test::UiTest {};

// With opens_at at 1 the first reset succeeds, so no prompt is scripted, and the activity text
// from before the start is put back.
TEST_F(PortStartup, PortsThatOpenRestoreTheActivityAndStartTheTimer) {
  FakeEngine e;
  setupcommport(e);
  EXPECT_EQ(e.log, "stop reset start ");
  EXPECT_EQ(e.text, "Idle");
}

TEST_F(PortStartup, TheDialogIsOfferedAfterEachFailedRetryUntilAPortOpens) {
  // The first 1 acknowledges the failure message, the other two choose "Try Opening Port Again".
  // Resets one to three fail and each is followed by a prompt and the dialog; the fourth opens the
  // port.
  frame::ScriptedPrompt script({1, 1, 1});
  frame::PromptScope scope(script);
  FakeEngine e;
  e.opens_at = 4;
  setupcommport(e);
  EXPECT_EQ(e.dialogs, 3);
  EXPECT_EQ(e.log, "stop reset dialog reset dialog reset dialog reset start ");
  ASSERT_EQ(script.asked.size(), 3u);  // the failure, then two retry questions
  EXPECT_EQ(script.asked[0].icon, "stop");
  EXPECT_EQ(script.asked[1].buttons, (std::vector<std::string>{"Try Opening Port Again", "Cancel"}));
  // After a failure the text ends up empty, unlike the direct success above, which brings "Idle"
  // back.
  EXPECT_EQ(e.text, "");
}

TEST_F(PortStartup, CancelLeavesTheTimerStopped) {
  // The 2 picks the second button, Cancel, after the second failed reset. The log therefore ends
  // in "reset " with no "start ".
  frame::ScriptedPrompt script({1, 2});
  frame::PromptScope scope(script);
  FakeEngine e;
  e.opens_at = 99;
  setupcommport(e);
  EXPECT_EQ(e.log, "stop reset dialog reset ");
  EXPECT_EQ(e.text, "Communications Port was not setup correctly");
}

TEST_F(PortStartup, ANetworkPortNeverShowsTheDialogAndHiddenShowsNothing) {
  frame::ScriptedPrompt script;
  frame::PromptScope scope(script);
  FakeEngine net;
  net.network = true;
  setupcommport(net, true);  // forced: ports closed, but a network port counts as open
  EXPECT_EQ(net.dialogs, 0);
  EXPECT_EQ(net.log, "stop close:setupcommport start ");
  FakeEngine hidden;
  hidden.hide = true;
  // The reset fails here, yet a hidden engine still starts its timer, with neither a prompt nor
  // the dialog.
  hidden.opens_at = 99;
  setupcommport(hidden);
  EXPECT_EQ(hidden.dialogs, 0);
  EXPECT_TRUE(script.asked.empty());
  EXPECT_EQ(hidden.log, "stop reset start ");
}

TEST_F(PortStartup, CommViewFlipsOrKeepsTheStoredState) {
  QMenuBar bar;
  QMenu* settings_popup = bar.addMenu("Settings");
  // togglecommview gets just the bar, so it has to reach the toggle action through the menus, and
  // the check mark asserted below proves that it did.
  settings_popup->setObjectName("settings");
  QAction* toggle = settings_popup->addAction(" Toggle Comm View ");
  bool boxes = true;
  auto show = [&](bool on) { boxes = on; };
  // The first argument says whether to keep the stored state (true) or flip it (false). No key
  // exists yet, which counts as "T", so this flip stores "F".
  EXPECT_FALSE(togglecommview(false, 3, show, &bar));  // default "T" flips off
  EXPECT_FALSE(boxes);
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_EQ(settings().get("VyComm", "Show Comm3", "", "ini"), "F");
  EXPECT_FALSE(togglecommview(true, 3, show, &bar));  // same: stays off
  EXPECT_TRUE(togglecommview(false, 3, show, &bar));
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_EQ(settings().get("VyComm", "Show Comm3", "", "ini"), "T");
  // The state is kept under the numbered key alone; the key without a number must stay empty.
  EXPECT_EQ(settings().get("VyComm", "Show Comm", "", "ini"), "");
}

}  // namespace
}  // namespace vy::link
