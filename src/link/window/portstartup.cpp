/*
 * Opens the communications port with the status timer stopped, going back to the operator until a
 * port opens or the attempt is cancelled. It relies on reset_comm_port() returning "T" for success
 * and otherwise a text that can be shown. The view toggle at the end works separately, on a stored
 * switch and its menu mark.
 */
#include "link/window/portstartup.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "frame/prompt.h"
#include "link/window/portsettings.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "ui/env.h"

namespace vy::link {

void setupcommport(PortStartupEngine& engine, bool force) {
  engine.stop_timer();
  const std::string previous = engine.activity();
  engine.updatevalue("Setting Up Communications Port");
  std::string answer;
  if (force) {
    // Closing the ports first makes is_port_open() false, so a forced run reaches the dialog
    // below.
    engine.close_ports("setupcommport");
  } else {
    answer = engine.reset_comm_port();
    if (answer != "T" && !engine.hidden()) frame::ask(answer, "stop", {"Ok"});
    // A hidden engine leaves here even after a failure, since nobody could answer the dialog; its
    // timer starts again all the same.
    if (answer == "T" || engine.hidden()) {
      engine.updatevalue(previous);
      engine.start_timer();
      return;
    }
  }
  if (answer.find("The default port ") != std::string::npos || force || engine.port_array_empty()) {
    while (!engine.is_port_open()) {
      force = false;
      engine.show_port_dialog();
      answer = engine.reset_comm_port();
      if (answer == "T" || engine.is_port_open()) break;
      // The answer is the position of the button, so 2 is "Cancel".
      if (frame::ask(answer, "question", {"Try Opening Port Again", "Cancel"}) == 2) {
        engine.updatevalue("Communications Port was not setup correctly");
        return;  // the engine's start turns the timer on
      }
    }
  }
  engine.updatevalue("");
  engine.start_timer();
}

void show_port_dialog(int commgroup) {
  const bool starting = ui::program().ploadinglink;
  portsettings dialog(starting ? "STARTTERMSET" : "TERMSET", commgroup, ui::program().mqelsysname + "-COMM", true);
  dialog.exec();
}

bool togglecommview(bool same, int commgroup, const std::function<void(bool)>& show, QMenuBar* menu) {
  const std::string key = "Show Comm" + (commgroup == 0 ? std::string() : std::to_string(commgroup));
  Settings* s = ui::env().settings;
  const bool on = !s || s->get("VyComm", key, "T", "ini") == "T";
  // With same true the stored state is kept; with same false it is inverted: stored "T" gives
  // hidden, stored "F" gives shown.
  const bool shown = on == same;
  if (s) s->set("VyComm", key, shown ? "T" : "F", {}, "ini");
  if (show) show(shown);
  if (QMenu* popup = menu ? menu->findChild<QMenu*>("settings") : nullptr) {
    for (QAction* a : popup->actions())
      if (text::upper(text::trim(a->text().remove('&').toStdString())) == "TOGGLE COMM VIEW") {
        // An action ignores setChecked() until it is checkable, so this comes first.
        a->setCheckable(true);
        a->setChecked(shown);
      }
  }
  return shown;
}

}  // namespace vy::link
