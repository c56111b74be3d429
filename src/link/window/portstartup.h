// Bringing the ports up when the engine starts, with the port dialog offered until a serial
// port opens or the operator gives up; and the switch of the send and receive boxes.
#pragma once

#include <functional>
#include <string>

class QMenuBar;

namespace vy::link {

// What the start-up needs of the engine; the engine object implements it.
class PortStartupEngine {
 public:
  virtual ~PortStartupEngine() = default;
  virtual void stop_timer() = 0;
  virtual void start_timer() = 0;
  virtual std::string activity() const = 0;            // the status line's text
  virtual void updatevalue(const std::string& text) = 0;
  // Reloads the configuration, rebuilds the port array and opens every port: "T" or a message.
  virtual std::string reset_comm_port() = 0;
  // Closes every open port and leaves the port array with its empty row.
  virtual void close_ports(const std::string& caller) = 0;
  virtual bool port_array_empty() const = 0;
  virtual bool is_port_open() const = 0;  // a network port always counts as open
  virtual bool hidden() const = 0;        // `comm_run_type` "HIDDEN"
  // The port dialog, as `termset` while the program runs, `starttermset` during start-up.
  virtual void show_port_dialog() = 0;
};

// The ports brought up; with `force` the ports are closed and the dialog offered at once.
void setupcommport(PortStartupEngine& engine, bool force = false);

// The port dialog of a comm group with the engine window as its caller and the port-error flag
// set: `starttermset` while the program is starting, otherwise `termset`; returns when it closes.
void show_port_dialog(int commgroup);

// "Show Comm" of the group: with `same` the state the INI holds is applied, otherwise it is
// flipped. `show` shows or hides the send and receive boxes; a bar "TOGGLE COMM VIEW" of the
// menu's "settings" popup is ticked with it. Returns the new state.
bool togglecommview(bool same, int commgroup, const std::function<void(bool)>& show, QMenuBar* menu = nullptr);

}  // namespace vy::link
