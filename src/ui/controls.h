// The base controls every window is built from.
//
// Each control keeps the geometry it was designed with (`initialsize`) and lays itself out
// from it at the run's scale (`adjust_size`, so repeated calls never compound); it follows
// its host by its `movetype` bits; labels, buttons and check boxes show their caption through
// the caption table and keep the designed one in `origcaption`; a control with
// `savesettings` remembers its value per user under the object path of its parent; a right
// click opens the host form's shortcut menu where the class takes part in that.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "platform/expr/value.h"
#include "ui/geometry.h"

namespace vy::ui {

// The design geometry of a control, recorded by its first layout.
struct DesignSize {
  Box box;
  double font = 0;        // points; 0 when the class has no font of its own
  std::string columns;    // combo box column widths
};

// What every base control shares, beside the widget it is.
class ControlBase {
 public:
  virtual ~ControlBase() = default;

  int movetype = 0;
  bool savesettings = false;
  std::optional<DesignSize> initialsize;
  std::string origcaption;

  virtual QWidget* widget() = 0;
  // Scales from the design geometry at the run's scale.
  virtual void adjust_size();
  // The control's Init: caption translation, layout, then the remembered value.
  virtual void init();
  // Writes the remembered value; called once when the host form goes away.
  void save_value();

  // The value a control remembers; a text null for classes that remember none.
  virtual Value value() const { return Value(); }
  virtual void set_value(const Value&) {}

 protected:
  virtual bool has_font() const { return true; }
  virtual bool translates() const { return false; }
  virtual QString caption() const { return {}; }
  virtual void set_caption(const QString&) {}
  virtual bool is_check_box() const { return false; }
  // Routes a right click to the host form's shortcut menu; true when one ran.
  bool right_click();
  std::string settings_section() const;
};

// A base control over the toolkit widget W.
template <class W>
class Control : public W, public ControlBase {
 public:
  explicit Control(QWidget* parent = nullptr) : W(parent) {}
  QWidget* widget() override { return this; }
};

// Widgets whose right click reaches the form's shortcut menu.
template <class W>
class ClickControl : public Control<W> {
 public:
  using Control<W>::Control;

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override {
    if (!this->right_click()) W::contextMenuEvent(e);
  }
};

using atimer = QTimer;

class aline : public Control<QFrame> {
 public:
  explicit aline(QWidget* parent = nullptr);

 protected:
  bool has_font() const override { return false; }
};

class ashape : public ClickControl<QFrame> {
 public:
  using ClickControl::ClickControl;

 protected:
  bool has_font() const override { return false; }
};

class alabel : public ClickControl<QLabel> {
 public:
  explicit alabel(QWidget* parent = nullptr);

 protected:
  bool translates() const override { return true; }
  QString caption() const override { return text(); }
  void set_caption(const QString& c) override { setText(c); }
  void mousePressEvent(QMouseEvent* e) override;
};

class aimage : public ClickControl<QLabel> {
 public:
  using ClickControl::ClickControl;
  void init() override;  // sort-arrow images get width 12 before scaling

 protected:
  bool has_font() const override { return false; }
};

class acommandbutton : public Control<QPushButton> {
 public:
  explicit acommandbutton(QWidget* parent = nullptr);
  // A button with its object name and caption ("&" marks the access key).
  acommandbutton(QWidget* parent, const QString& name, const QString& caption);
  bool norightclick = false;

 protected:
  bool translates() const override { return true; }
  QString caption() const override { return text(); }
  void set_caption(const QString& c) override { setText(c); }
};

class aeditbox : public ClickControl<QPlainTextEdit> {
 public:
  using ClickControl::ClickControl;
};

class acheckbox : public ClickControl<QCheckBox> {
 public:
  explicit acheckbox(QWidget* parent = nullptr);
  // Numeric 0, 1, 2 (mixed) unless designed logical.
  Value value() const override;
  void set_value(const Value& v) override;
  bool logical = false;

 protected:
  bool translates() const override { return true; }
  QString caption() const override { return text(); }
  void set_caption(const QString& c) override { setText(c); }
  bool is_check_box() const override { return true; }
};

class alistbox : public ClickControl<QListWidget> {
 public:
  using ClickControl::ClickControl;
  int lastselection = 0;
};

// A text box holding a value of the type it was designed with (text, number, date ...).
class atextbox : public ClickControl<QLineEdit> {
 public:
  explicit atextbox(QWidget* parent = nullptr);
  Value value() const override;
  void set_value(const Value& v) override;
  Value designed = Value::text("");  // gives the value's type
  bool disabled_input = false;
};

class acombobox : public ClickControl<QComboBox> {
 public:
  using ClickControl::ClickControl;
  std::string columnwidths;  // "75,150"
  bool numeric = false;      // the value is the item number, else the item's text
  void adjust_size() override;
  Value value() const override;
  void set_value(const Value& v) override;
};

class aspinner : public Control<QDoubleSpinBox> {
 public:
  explicit aspinner(QWidget* parent = nullptr);
  Value value() const override { return Value::number(QDoubleSpinBox::value()); }
  void set_value(const Value& v) override { setValue(v.asNumber()); }
};

// A group of buttons (radio buttons or command buttons) laid out with the group: each
// button's design geometry and font are kept beside the group's own.
class buttongroup {
 protected:
  void scale_buttons(QWidget& group);

 private:
  std::vector<DesignSize> buttons_;
};

// Option buttons; the value is the number (from 1) of the chosen button, 0 for none.
class aoptiongroup : public ClickControl<QGroupBox>, private buttongroup {
 public:
  using ClickControl::ClickControl;
  void init() override;  // translates each button's caption
  void adjust_size() override;
  Value value() const override;
  void set_value(const Value& v) override;
};

class acommandgroup : public Control<QGroupBox>, private buttongroup {
 public:
  using Control::Control;
  void adjust_size() override;
};

// A container of controls that moves its children by their bits when it is moved.
class acontainer : public ClickControl<QFrame> {
 public:
  using ClickControl::ClickControl;
  int containermovetype = 2;
  void adjust_size() override;
  // New place and size; children follow by their `movetype` unless containermovetype is 0.
  void move_to(int left, int top, int width, int height);

 protected:
  bool has_font() const override { return false; }
};

// How a page caption is drawn when the page with order `active` (from 1) is marked.
struct PageCaptionLook {
  bool bold = false;
  int colour = 0;  // 0xRRGGBB: black on enabled pages, grey on disabled ones
  friend bool operator==(const PageCaptionLook&, const PageCaptionLook&) = default;
};
PageCaptionLook page_caption_look(int page_order, int active, bool enabled);

// Tabbed pages; each page's controls are laid out with it and follow the host form's growth.
class apageframe : public Control<QTabWidget> {
 public:
  explicit apageframe(QWidget* parent = nullptr);
  void init() override;  // translates page captions; the host scales the frame
  void adjust_size() override;
  // Marks the caption of the page with this page order (from 1) bold, the others plain.
  void pagecaptions(int pageorder);
  bool caption_bold(int index) const;

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

// Every base control among the descendants of `w`, innermost first.
std::vector<ControlBase*> base_controls(QWidget* w, bool direct_only = false);

}  // namespace vy::ui
