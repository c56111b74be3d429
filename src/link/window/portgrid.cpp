/*
 * Shows the port list in read-only columns and turns clicks into calls on PortEngine. The
 * constructor lays out the columns, and init() resets the sort order and installs the colour
 * callbacks. A left click changes the active record, which the background callback compares with
 * each row when it paints.
 */
#include "link/window/portgrid.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <algorithm>

namespace vy::link {

namespace {
constexpr double kWholePortOffline = 9999999999.0;
constexpr int kDisabledColumn = 5;
}

// The closed test comes first: handle 0 with machsoff1 at 9999999999 is red, not orange. A double
// holds that whole number exactly, so the equality test is reliable.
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
  struct Column {
    const char *name, *source, *caption;
    int width;  // room for the caption and the widest usual value (a device path, an address)
  };
  constexpr Column design[] = {
      {"colCommName", "PORTLIST.COMMNAME", "COMM Name", 95},
      {"colPortName", "PORTLIST.PORTNAME", "Port Name", 130},
      {"colSettings", "PORTLIST.PORTRATE", "Settings", 90},
      {"colStatus", "(IIF(PORTLIST.PORTHANDLE>0,'OPEN','CLOSED'))", "Status", 70},
      {"colOffline", "(PORTLIST.MACHSOFF1+PORTLIST.MACHSOFF2+PORTLIST.MACHSOFF3<>0)", "Machines Offline", 120},
      {"colDisabled", "PORTLIST.PORTCLOSED", "Disabled", 70},
  };
  const QFontMetrics fm(horizontalHeader()->font());
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].name = design[i].name;
    columns[i].controlsource = design[i].source;
    columns[i].caption = design[i].caption;
    // The caption may need more room than the design width. A caption 110 pixels wide with a
    // design width of 120 gives max(120, 134) = 134.
    columns[i].width = std::max(design[i].width, fm.horizontalAdvance(design[i].caption) + 24);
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
  // The base handles the press first, so that recno() below is read after the grid has moved to
  // the clicked row.
  agrid::mousePressEvent(e);
  if (e->button() != Qt::LeftButton || !model_().area() || area().eof()) return;
  host->activerecord = recno();
  engine_.activerecord_changed(host->activerecord);
  // The old and the new active row both change background, so the whole viewport is repainted.
  viewport()->update();
  if (indexAt(e->position().toPoint()).column() == kDisabledColumn) disabled_click();
}

void portgrid::disabled_click() {
  // The box takes input only while the port is disabled; a click leaves it on.
  if (area().eof() || !area().field("PORTCLOSED").asLogical()) return;
  // The field itself is not written here; the click only leaves a request that the engine acts on
  // later.
  engine_.set_check_ports();
}

}  // namespace vy::link
