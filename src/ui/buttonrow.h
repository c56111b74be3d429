// A row of picture buttons that move a record pointer or a selection: the shared part of the
// record navigation buttons and the list sequencing buttons.
//
// Each button has no caption, a picture and a picture for the disabled state (files of the
// program folder) and a tool tip of its own, which the row's tip property for it replaces when
// that is not empty. A click hands the button's move name to `controlclicked`; a right click
// reaches the host form's shortcut menu through the row.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "ui/controls.h"

namespace vy::ui {

struct RowButton {
  const char* member;       // object name, "imgAllUp"
  const char* move;         // handed to controlclicked
  const char* enable_name;  // the name btnenable knows it by
  const char* picture;
  const char* disabled_picture;
  const char* own_tip;
  // Scaled once by the run's factors at its Init, keeping no design geometry, so later
  // layouts of the row leave it where it is.
  bool scaled_once = false;
};

class buttonrow : public acontainer {
 public:
  bool notranslate = false;  // the tips stay as set
  void init() override { start(notranslate); }
  // Enables or disables the button `enable_name`, or all of them for "AllBtn".
  void btnenable(bool enabled, const std::string& button);
  // Each button's tip from its tip property when that is not empty.
  void btntips();
  acommandbutton* button(const std::string& member) const;
  const std::vector<acommandbutton*>& buttons() const { return buttons_; }

 protected:
  // `tips`: the tip properties, one per button in the same order.
  buttonrow(QWidget* parent, std::span<const RowButton> buttons, std::vector<std::string*> tips);
  // The row's start: the tips translated unless `notranslate`, the face colour, the layout,
  // then the tips onto the buttons.
  void start(bool no_translation);
  virtual void clicked(const std::string& move) = 0;

 private:
  std::span<const RowButton> table_;
  std::vector<std::string*> tips_;
  std::vector<acommandbutton*> buttons_;
};

}  // namespace vy::ui
