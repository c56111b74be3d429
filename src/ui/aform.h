// The base form of every window.
//
// A form is designed at 640 x 480 and laid out at the run's scale; its placement is kept per
// user in design units under its name and fitted into the work area of the window that hosts
// it; it owns a screen freeze with a single owner; when it grows, its controls follow their
// `movetype` bits. A derived form builds its controls with their design geometry, calls
// init(), then sets `initdone` and releases the freeze with force:
//
//   init(); initdone = true; unlockform({}, {}, true);
#pragma once

#include <QCursor>
#include <QDialog>
#include <QMenuBar>
#include <QPointer>
#include <QTabWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/statedump.h"
#include "ui/freeze.h"
#include "ui/geometry.h"

namespace vy {
class Settings;
}

namespace vy::ui {

class aform : public QDialog {
 public:
  // `name` is the form's object path (upper-cased for window lookups).
  explicit aform(const std::string& name, QWidget* parent = nullptr);
  ~aform() override;

  std::string name() const;

  bool savesettings = true;
  bool initdone = false;
  bool formdestroy = false;
  bool focusstatus = true;
  bool resizingon = false;
  bool refreshing = false;    // the form rebuilds its contents; no outside redraw
  bool commandclick = false;  // a button click of the form runs
  // This form created the settings object (none existed when it loaded) and releases it.
  bool Settings_Open = false;
  double hgtadjust = 0, wthadjust = 0;
  std::optional<int> BaseHeight, BaseWidth;
  std::string origcaption;
  std::string popupname;
  std::string userrestrictions;
  int menufontsize = 0;
  int lastgridrow = 0, lastgridcolumn = 0, lastgridleftcolumn = 1;
  // The height of the menu bar across the top; the client area (the designed form) is below.
  int menubar_height = 0;
  // Centred over a host window instead of fitted into a work area (boxes, busy windows).
  bool fixed_place = false;
  // The owner of the freeze when the form lost the activation; empty when it was not frozen.
  // Forms that park their freeze while inactive keep it here; a box over them restores it.
  std::string deactvlockstatus;
  // Optional hooks of derived forms.
  std::function<void()> Popup;        // the shortcut menu
  std::optional<bool> gridactive;     // cleared by a click on a label of the form
  std::function<void()> refreshmenu;  // a main window rebuilds its menu for the focused form
  // The form's grid, or the page frame whose pages may each hold one (a child named "grid");
  // a grid's property `cpmenuoff` turns the edit menu off while the form has the focus.
  QWidget* grid = nullptr;
  QTabWidget* pframe = nullptr;

  // The design geometry: top, left, width, height, font, min w/h, max w/h.
  struct Design {
    Placement placement;
    double font = 0;
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  };
  std::optional<Design> initialsize;

  // The base initialisation: caption, layout and placement, colour.
  void init();
  void adjust_size(bool restore = false);
  void lockform(const std::string& method = {}, const std::string& form = {});
  void unlockform(const std::string& method = {}, const std::string& form = {}, bool force = false);
  const Freeze& freeze() const { return freeze_; }
  // Losing the activation: the freeze's owner is parked in `deactvlockstatus` (empty when not
  // frozen) and the freeze ends; getting it back, the parked owner takes the freeze again.
  void park_freeze();
  void restore_freeze();

  // A stored value in the user's units (env().settings; imperial inches without settings).
  std::string display_len_wth(double value, std::string_view kind = "IN", int decimals = 3) const;

  void mousesethourglass();
  void mouserestore();

  // Lays `bar` (a child of the form) across the top of the window, the designed form below
  // it: the window grows by the bar's height and its controls move down with it. A form with
  // a layout hands the bar to its layout instead.
  void attach_menu_bar(QMenuBar* bar);

  // The focus steps: other forms' freezes end, the Window menu's mark moves here, the
  // confirm-on-exit switch is read and the edit menu follows the form's grid.
  void gotfocus();
  void lostfocus();

  // The resize rule: anchored controls follow the growth since the last layout pass.
  void resize_rule();
  // Remembers the placement and the controls' values; once, however the form goes away.
  void unload();
  bool sizable() const;

  // What the state dump lists of the form: the base form's properties; a form with values of
  // its own adds them.
  virtual std::vector<frame::Property> properties() const;
  // The form's own workspace of tables; none by default.
  virtual table::Session* workspace() { return nullptr; }
  // The run ends after a failure in this form: a form with close logic of its own keeps it
  // from running (`exitmaster`), and notes a failed save of its Close button.
  virtual void mark_ending(bool /*close_save_error*/) {}

 protected:
  void done(int result) override;
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  Placement current() const;
  Placement wanted_placement() const;
  Placement fit_or_centre(Placement wanted);
  bool grid_menu_off() const;
  int banded(int height) const;  // a height with the menu bar's band, where it is limited
  void save_placement();
  void release_settings();

  Freeze freeze_;
  QPointer<QMenuBar> menu_bar_;
  std::unique_ptr<Settings> own_settings_;
  std::vector<QCursor> mousesave_;
  bool saved_ = false;
};

// A stored value as text in the plant's units: kind "LEN" or "IN" inches in the form
// `unitType`, "FT" feet, "WGT" pounds, "WPL" pounds per foot, "MPL" minutes per foot, "CPW"
// cost per pound, each in the system `lengthUnits`; any other kind gives no text.
std::string display_len_wth(double value, std::string_view kind, int decimals,
                            std::string_view unitType, std::string_view lengthUnits);

// Colour `n` (1 to 25) of the system colour table; black without settings.
QColor system_colour(int n);

// The forms open now, oldest first.
std::vector<aform*> open_forms();
// The open form with this name (any case), or nullptr.
aform* find_form(const std::string& name);
// One of the suite's main windows MAINPOLL, MAINTEST, PART_TRACKING is open.
bool main_window_open();
bool is_main_window(const std::string& name);

// The window system's metrics: a one-line menu bar, a window caption, a maximised window.
struct Metrics {
  int menu_bar = 0, caption = 0, max_height = 480, max_width = 640;
};
Metrics metrics();

// The work area a form is fitted into: that of the first open host window, else a
// maximised window.
struct WorkArea {
  int height = 0, width = 0;
};
WorkArea work_area_for(const aform& form);

}  // namespace vy::ui
