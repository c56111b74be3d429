// The fixed lookups beside the combo boxes of lookup tables: the state and province chooser of
// an address field, the display-order chooser of a form's grids, and the list from which a
// report screen picks machines, work groups or all machines.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "editors/lookup.h"
#include "platform/table/session.h"
#include "ui/controls.h"

namespace vy::editors {

// The state of the current record's `field`: code, name and country in its list; a change
// runs the screen's `updatecountry` with the chosen row's country and makes Save live.
class cbostate : public ui::acombobox {
 public:
  cbostate(std::function<table::WorkArea&()> record, std::string field, QWidget* parent = nullptr);
  std::function<void(const std::string& country)> updatecountry;
  std::function<void()> enable_save;
  void reload();
  // Valid: writes the chosen code; true when the field changed.
  bool validate();

 private:
  std::function<table::WorkArea&()> record_;
  std::string field_;
};

// The display order of a form's tables: rows of caption and index tag (an empty tag: no
// order), the holder's descending box; a choice orders `database` and `database2` and has the
// grid shown again (`redisplay`). The last choice is remembered per user. Stepping through
// the list with the navigation keys orders nothing: a pick with the mouse or Enter does, and
// leaving the box does when no navigation key was the last.
class cbodisporder : public ui::acombobox {
 public:
  cbodisporder(table::Session& session, std::vector<std::pair<std::string, std::string>> sequencesettings,
               QCheckBox* chkdescending, QWidget* parent = nullptr);
  std::string database, database2;
  std::function<void()> redisplay;
  void clickaction();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;   // When: nothing ran yet; GotFocus: the form's freeze ends
  void focusOutEvent(QFocusEvent* e) override;  // LostFocus

 private:
  table::Session& session_;
  std::vector<std::pair<std::string, std::string>> rows_;
  QCheckBox* descending_;
  bool ran_ = false;      // the choice ran since the box was entered
  bool navkey_ = false;   // the last key was a navigation key
};

// Several machines, work groups or all machines; the selected rows' values and kinds.
class lstselectmachines : public ui::alistbox {
 public:
  explicit lstselectmachines(QWidget* parent = nullptr);
  // False when the list could not be made (4322 was shown; the holder closes).
  bool refreshitemlist(const std::string& datadir);
  std::vector<MachineChoice> selected() const;

 private:
  std::vector<MachineChoice> rows_;
};

}  // namespace vy::editors
