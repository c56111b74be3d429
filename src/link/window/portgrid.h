// The port grid of the engine window: one row per port of the port list (`portlist`) with its
// state in colour, and a "Disabled" box through which the operator asks for a new try of the
// disabled ports.
#pragma once

#include "ui/agrid.h"

namespace vy::link {

// What the grid needs of the engine.
class PortEngine {
 public:
  virtual ~PortEngine() = default;
  // The next tick runs the port check, which opens every closed port again.
  virtual void set_check_ports() = 0;
  // A click made row `recno` of the port list the form's active record.
  virtual void activerecord_changed(long /*recno*/) {}
};

// The text colour of a port row: red closed, orange open with the whole port off line, green open.
QColor port_colour(double porthandle, double machsoff1);

class portgrid : public ui::agrid {
 public:
  portgrid(table::Session& session, PortEngine& engine, QWidget* parent = nullptr);

  void init() override;
  // A click on the "Disabled" box of the current row.
  void disabled_click();

 protected:
  // A click makes the row the form's active record; on the "Disabled" box it asks for a retry.
  void mousePressEvent(QMouseEvent* e) override;

 private:
  PortEngine& engine_;
};

}  // namespace vy::link
