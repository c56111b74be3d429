// The engine as the port start-up and the port grid see it, and the start-up's job: the
// engine's start runs "setupcommport" through its job registry, which this unit fills.
#pragma once

#include "link/jobs.h"
#include "link/vycomm.h"
#include "link/window/portgrid.h"
#include "link/window/portstartup.h"

namespace vy::link {

class engineports : public PortStartupEngine, public PortEngine {
 public:
  // Without an operator (no display, or scripted answers) the start-up runs as a hidden engine
  // does: no box and no dialog that nobody could close.
  explicit engineports(vycomm& engine, bool operator_present = true) : engine_(engine), operator_(operator_present) {}

  // PortStartupEngine.
  void stop_timer() override { engine_.tmrStatus().setEnabled(false); }
  void start_timer() override { engine_.tmrStatus().setEnabled(true); }
  std::string activity() const override { return engine_.activity(); }
  void updatevalue(const std::string& text) override { engine_.updatevalue(text); }
  std::string reset_comm_port() override { return engine_.reset_comm_port(); }
  void close_ports(const std::string& caller) override;
  bool port_array_empty() const override;
  bool is_port_open() const override { return engine_.Rs485->port_open(); }
  bool hidden() const override { return !operator_ || engine_.comm_run_type == "HIDDEN"; }
  void show_port_dialog() override;
  // The digit of the engine's comm group (0 for a group that is not a single digit).
  int commgroup() const;

  // PortEngine.
  void set_check_ports() override { engine_.pending.check_ports = true; }
  void activerecord_changed(long recno) override { engine_.window.activerecord = static_cast<int>(recno); }

 private:
  vycomm& engine_;
  bool operator_;
};

// Registers "setupcommport" (argument "T" forces the dialog) over the engine it is run for.
void register_port_startup(JobRegistry& jobs, bool operator_present);

}  // namespace vy::link
