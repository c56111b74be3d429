#include "link/window/portgrid.h"

#include <QMouseEvent>

namespace vy::link {

namespace {
constexpr double kWholePortOffline = 9999999999.0;
constexpr int kDisabledColumn = 5;
}

QColor port_colour(double porthandle, double machsoff1) {
  if (porthandle <= 0) return QColor(255, 0, 0);
  if (machsoff1 == kWholePortOffline) return QColor(255, 128, 0);
  return QColor(0, 145, 90);
}

portgrid::portgrid(table::Session& session, PortEngine& engine, QWidget* parent)
    : ui::agrid(session, "portlist", parent), engine_(engine) {
  setObjectName("grdPorts");
  MultiSelectEnabled = true;
  columns.resize(6);
  const char* design[][3] = {
      {"colCommName", "PORTLIST.COMMNAME", "COMM Name"},
      {"colPortName", "PORTLIST.PORTNAME", "Port Name"},
      {"colSettings", "PORTLIST.PORTRATE", "Settings"},
      {"colStatus", "(IIF(PORTLIST.PORTHANDLE>0,'OPEN','CLOSED'))", "Status"},
      {"colOffline", "(PORTLIST.MACHSOFF1+PORTLIST.MACHSOFF2+PORTLIST.MACHSOFF3<>0)", "Machines Offline"},
      {"colDisabled", "PORTLIST.PORTCLOSED", "Disabled"},
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = design[i][0];
    columns[i].controlsource = design[i][1];
    columns[i].caption = design[i][2];
    columns[i].readonly = true;
  }
  columns[4].kind = columns[5].kind = ui::CellKind::CheckBox;
  AfterRowColChange = [this] { clearselectedarray(recno()); };
}

void portgrid::init() {
  ordersettings = {{""}};
  sortcolumn.clear();
  agrid::init();
  model_().foreground = [](table::WorkArea& a, long) -> std::optional<QColor> {
    return port_colour(a.field("PORTHANDLE").asNumber(), a.field("MACHSOFF1").asNumber());
  };
  model_().background = [this](table::WorkArea& a, long) -> std::optional<QColor> {
    if (static_cast<long>(a.recno()) != host->activerecord) return QColor(Qt::white);
    return ui::system_colour(11);
  };
}

void portgrid::mousePressEvent(QMouseEvent* e) {
  agrid::mousePressEvent(e);
  if (e->button() != Qt::LeftButton || !model_().area() || area().eof()) return;
  host->activerecord = recno();
  engine_.activerecord_changed(host->activerecord);
  viewport()->update();
  if (indexAt(e->position().toPoint()).column() == kDisabledColumn) disabled_click();
}

void portgrid::disabled_click() {
  // The box takes input only while the port is disabled; a click leaves it on.
  if (area().eof() || !area().field("PORTCLOSED").asLogical()) return;
  engine_.set_check_ports();
}

}  // namespace vy::link
