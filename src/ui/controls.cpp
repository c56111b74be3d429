/*
 * Lays out the base controls from their recorded design geometry and carries captions and values
 * between widgets, caption table and settings. The first adjust_size() records the design box and
 * font, and later calls scale from that record; containers, groups and page frames pass the
 * scaling on to what they hold. ControlBase::init() translates, lays out and then restores a
 * stored value, while save_value() writes under the same section and object name, so names and
 * parents must be set before either runs. Moving by `movetype` bits starts from the current
 * geometry instead.
 */
#include "ui/controls.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QStyleOptionTab>
#include <QStylePainter>
#include <QTabBar>
#include <algorithm>
#include <cctype>

#include "frame/texts.h"
#include "settings/settings.h"
#include "ui/aform.h"
#include "ui/env.h"
#include "ui/persist.h"

namespace vy::ui {

namespace {
// Qt reports a point size of -1 for a font set in pixels; the pixel size is returned then.
double font_points(const QWidget& w) {
  const QFont f = w.font();
  return f.pointSizeF() > 0 ? f.pointSizeF() : f.pixelSize();
}

// Keeps the unit font_points() read: a 12-pixel font written back as 12 points would change its
// size.
void set_font_points(QWidget& w, int points) {
  QFont f = w.font();
  if (f.pointSizeF() > 0)
    f.setPointSize(points);
  else
    f.setPixelSize(points);
  w.setFont(f);
}

// Box takes the top first: a widget at x 10, y 20 starts {20, 10}.
Box box_of(const QWidget& w) { return {w.y(), w.x(), w.width(), w.height()}; }

void place(QWidget& w, const Box& b) { w.setGeometry(b.left, b.top, b.width, b.height); }

QString to_q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

std::vector<ControlBase*> base_controls(QWidget* w, bool direct_only) {
  std::vector<ControlBase*> out;
  for (QObject* child : w->children()) {
    auto* cw = qobject_cast<QWidget*>(child);
    if (!cw) continue;
    // ControlBase is not a QObject, so only dynamic_cast can cross from the widget to its other
    // base class.
    auto* c = dynamic_cast<ControlBase*>(cw);
    // Plain widgets are searched though not listed themselves; the contents of a nested aform are
    // left out.
    if (!direct_only && !dynamic_cast<aform*>(cw)) {
      auto inner = base_controls(cw);
      out.insert(out.end(), inner.begin(), inner.end());
    }
    if (c) out.push_back(c);
  }
  return out;
}

void ControlBase::adjust_size() {
  QWidget& w = *widget();
  if (!initialsize) {
    initialsize = DesignSize{box_of(w), has_font() ? font_points(w) : 0, {}};
  }
  const Scale s = run_scale();
  place(w, scale_box(initialsize->box, s));
  if (has_font() && initialsize->font > 0) set_font_points(w, scale_font(initialsize->font, s));
}

void ControlBase::init() {
  if (translates()) {
    // Must be read before the translation replaces it. A second init() would store the translated
    // text as the original.
    origcaption = caption().toStdString();
    set_caption(to_q(frame::translatecaption(origcaption)));
  }
  adjust_size();
  if (!savesettings || !env().settings) return;
  // The default "\x01" tells a missing entry from a stored empty text.
  const std::string stored = env().settings->get(settings_section(), widget()->objectName().toStdString(),
                                                 std::string_view("\x01"));
  if (stored == "\x01") return;  // nothing stored: keep the designed value
  // The current value shows which type the stored text is to be read as; a text that yields no
  // value leaves the control unchanged.
  const auto v = persisted_value(stored, value(),
                                 is_check_box() ? PersistKind::CheckBox : PersistKind::Plain);
  if (v) set_value(*v);
}

// Needs the control still named and attached to its parents, because the section is built from
// them.
void ControlBase::save_value() {
  if (!savesettings || !env().settings) return;
  env().settings->set(settings_section(), widget()->objectName().toStdString(),
                      persisted_text(value(), is_check_box() ? PersistKind::CheckBox
                                                             : PersistKind::Plain));
}

// Climbs from the parent and puts each name in front: a control on page "p1" of frame "pages" in
// window "setup" gets "setup.pages.p1". Its own name is the key, not part of the path. The climb
// ends at the first named window, so that window's owner does not enter the path.
std::string ControlBase::settings_section() const {
  std::string path;
  for (QWidget* p = const_cast<ControlBase*>(this)->widget()->parentWidget(); p;
       p = p->parentWidget()) {
    if (p->objectName().isEmpty()) continue;  // toolkit plumbing (a page's stack) has no name
    path = p->objectName().toStdString() + (path.empty() ? "" : "." + path);
    if (p->isWindow()) break;
  }
  return path;
}

// On false, contextMenuEvent() falls back to the toolkit's own handling.
bool ControlBase::right_click() {
  auto* form = dynamic_cast<aform*>(widget()->window());
  if (!form || !form->Popup) return false;
  form->Popup();
  return true;
}

aline::aline(QWidget* parent) : Control(parent) { setFrameShape(QFrame::HLine); }

alabel::alabel(QWidget* parent) : ClickControl(parent) {
  setText("Label1");
  setWordWrap(true);
}

void alabel::mousePressEvent(QMouseEvent* e) {
  // Looks at the direct parent only, so a label inside a container does not clear `gridactive`.
  auto* form = dynamic_cast<aform*>(parentWidget());
  if (form && form->gridactive) form->gridactive = false;
  ClickControl::mousePressEvent(e);
}

void aimage::init() {
  // The width must be set before the base init() records the design box, so that 12 becomes the
  // width later scaling starts from. Once a size is recorded it is left alone.
  if (!initialsize) {
    std::string name = objectName().toUpper().toStdString();
    if (name.find("ARROW") != std::string::npos || name.find("SNAPSHOT") != std::string::npos)
      resize(12, height());
  }
  ControlBase::init();
}

acommandbutton::acommandbutton(QWidget* parent) : Control(parent) { setText("Command1"); }

acommandbutton::acommandbutton(QWidget* parent, const QString& name, const QString& caption) : Control(parent) {
  setObjectName(name);
  setText(caption);
}

acheckbox::acheckbox(QWidget* parent) : ClickControl(parent) {}

Value acheckbox::value() const {
  // A logical box has no third state: mixed reads as false.
  if (logical) return Value::logical(checkState() == Qt::Checked);
  switch (checkState()) {
    case Qt::Unchecked: return Value::number(0);
    case Qt::Checked: return Value::number(1);
    default: return Value::number(2);
  }
}

void acheckbox::set_value(const Value& v) {
  if (v.type() == 'L') {
    setCheckState(v.asLogical() ? Qt::Checked : Qt::Unchecked);
    return;
  }
  // Any number other than 0 and 1 shows as mixed. The branch above goes by the type of the value,
  // not by `logical`.
  const double n = v.asNumber();
  setCheckState(n == 0 ? Qt::Unchecked : n == 1 ? Qt::Checked : Qt::PartiallyChecked);
}

atextbox::atextbox(QWidget* parent) : ClickControl(parent) {}

Value atextbox::value() const {
  if (designed.isText()) return Value::text(text().toStdString());
  // An entry that cannot be read as the designed type gives the designed value.
  return persisted_value(text().toStdString(), designed, PersistKind::Plain).value_or(designed);
}

void atextbox::set_value(const Value& v) {
  std::string t = persisted_text(v, PersistKind::Plain);
  // Removes the leading padding of number texts; a text of blanks only becomes empty.
  if (v.isNumeric()) t.erase(0, t.find_first_not_of(' '));
  setText(to_q(t));
}

void acombobox::adjust_size() {
  // Must be noted before the base call, which fills `initialsize`. The column widths are then
  // recorded once and scaled from that record each time.
  const bool first = !initialsize;
  ControlBase::adjust_size();
  if (first) initialsize->columns = columnwidths;
  columnwidths = scale_column_widths(initialsize->columns, run_scale().width);
}

Value acombobox::value() const {
  // No selection is index -1 and so reads as 0; set_value() turns 0 back into -1, which clears the
  // selection.
  if (numeric) return Value::number(currentIndex() + 1);
  return Value::text(currentText().toStdString());
}

void acombobox::set_value(const Value& v) {
  if (numeric)
    setCurrentIndex(static_cast<int>(v.asNumber()) - 1);
  else
    setCurrentText(to_q(v.asText()));
}

aspinner::aspinner(QWidget* parent) : Control(parent) {
  setDecimals(0);
  // The toolkit's default range of 0 to 99.99 would clamp larger and negative values.
  setRange(-1e9, 1e9);
}

void buttongroup::scale_buttons(QWidget& group) {
  const auto buttons = group.findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
  // Recorded once and matched by position, so the order of the buttons must stay the same. A
  // button added at the end later has no record and is not scaled.
  if (buttons_.empty())
    for (const QAbstractButton* b : buttons) buttons_.push_back({box_of(*b), font_points(*b), {}});
  const Scale s = run_scale();
  for (qsizetype i = 0; i < buttons.size() && i < static_cast<qsizetype>(buttons_.size()); ++i) {
    const DesignSize& d = buttons_[static_cast<size_t>(i)];
    place(*buttons[i], scale_box(d.box, s));
    if (d.font > 0) set_font_points(*buttons[i], scale_font(d.font, s));
  }
}

void aoptiongroup::init() {
  for (QAbstractButton* b : findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
    b->setText(to_q(frame::translatecaption(b->text().toStdString())));
  // Runs last: it scales the buttons through the virtual adjust_size() and then restores the
  // remembered choice.
  ControlBase::init();
}

void aoptiongroup::adjust_size() {
  ControlBase::adjust_size();
  scale_buttons(*this);
}

Value aoptiongroup::value() const {
  const auto buttons = findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
  for (qsizetype i = 0; i < buttons.size(); ++i)
    if (buttons[i]->isChecked()) return Value::number(static_cast<double>(i + 1));
  return Value::number(0);
}

void aoptiongroup::set_value(const Value& v) {
  const auto buttons = findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly);
  const auto k = static_cast<qsizetype>(v.asNumber());
  // A number outside 1 to the button count, 0 included, leaves the present choice as it is.
  if (k >= 1 && k <= buttons.size()) buttons[k - 1]->setChecked(true);
}

void acommandgroup::adjust_size() {
  ControlBase::adjust_size();
  scale_buttons(*this);
}

void acontainer::adjust_size() {
  ControlBase::adjust_size();
  // A child without a recorded size is skipped and records it in its own init(). Laying it out
  // here first would, for an arrow aimage, record the box before its width is set to 12.
  for (ControlBase* c : base_controls(this, true))
    if (c->initialsize) c->adjust_size();
}

void acontainer::move_to(int left, int top, int w, int h) {
  if (containermovetype >= 1) {
    // Taken before setGeometry(), after which both differences would be 0. Children move from
    // where they are now: heights 100, 120, 110 give steps of +20 and -10.
    const int dH = h - height(), dW = w - width();
    for (ControlBase* c : base_controls(this, true)) place(*c->widget(), anchor(box_of(*c->widget()), c->movetype, dH, dW, false));
  }
  setGeometry(left, top, w, h);
  update();
}

PageCaptionLook page_caption_look(int page_order, int active, bool enabled) {
  return {page_order == active, enabled ? 0x000000 : 0x808080};
}

namespace {
// A tab bar that can draw one caption bold: the toolkit sets fonts per bar, not per tab.
class pagetabs : public QTabBar {
 public:
  using QTabBar::QTabBar;
  // Index of the bold tab, counted from 0; -1 for none.
  int bold = -1;

 protected:
  // The base class measures with the plain font, so the bold caption would not fit. If it needs 60
  // pixels and the plain one 54, the tab grows by 6.
  QSize tabSizeHint(int index) const override {
    QSize s = QTabBar::tabSizeHint(index);
    if (index != bold) return s;
    QFont f = font();
    f.setBold(true);
    const int extra = QFontMetrics(f).horizontalAdvance(tabText(index)) -
                      fontMetrics().horizontalAdvance(tabText(index));
    return {s.width() + std::max(0, extra), s.height()};
  }
  // Shape and label are drawn separately so that the font can change for each label.
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    for (int i = 0; i < count(); ++i) {
      QStyleOptionTab opt;
      initStyleOption(&opt, i);
      p.drawControl(QStyle::CE_TabBarTabShape, opt);
      QFont f = font();
      f.setBold(i == bold);
      p.setFont(f);
      // Keeps the measurements the style gets in line with the font it draws with.
      opt.fontMetrics = QFontMetrics(f);
      p.drawControl(QStyle::CE_TabBarTabLabel, opt);
    }
  }
};
}  // namespace

apageframe::apageframe(QWidget* parent) : Control(parent) {
  movetype = kHeightGrows | kWidthGrows;
  // pagecaptions() and caption_bold() cast tabBar() to this class unchecked, so the bar must not
  // be replaced by another kind.
  setTabBar(new pagetabs(this));
}

void apageframe::pagecaptions(int pageorder) {
  auto* bar = static_cast<pagetabs*>(tabBar());
  // Cleared first, so a page order that matches no tab leaves no caption bold.
  bar->bold = -1;
  for (int i = 0; i < count(); ++i) {
    const PageCaptionLook look = page_caption_look(i + 1, pageorder, isTabEnabled(i));
    if (look.bold) bar->bold = i;
    // fromRgb() ignores alpha, so these colours without an alpha byte come out opaque.
    bar->setTabTextColor(i, QColor::fromRgb(static_cast<QRgb>(look.colour)));
  }
  bar->updateGeometry();
  bar->update();
}

bool apageframe::caption_bold(int index) const {
  return static_cast<const pagetabs*>(tabBar())->bold == index;
}

// Does not call the base init(), so neither layout nor a stored value is handled here.
void apageframe::init() {
  for (int i = 0; i < count(); ++i) {
    // Qualified because the widget() of Control, which takes no argument, hides the toolkit's
    // widget(int).
    QWidget* page = QTabWidget::widget(i);
    page->setProperty("origcaption", tabText(i));
    setTabText(i, to_q(frame::translatecaption(tabText(i).toStdString())));
  }
}

void apageframe::adjust_size() {
  ControlBase::adjust_size();
  for (int i = 0; i < count(); ++i)
    for (ControlBase* c : base_controls(QTabWidget::widget(i), true))
      if (c->initialsize) c->adjust_size();
}

void apageframe::resizeEvent(QResizeEvent* e) {
  QTabWidget::resizeEvent(e);
  auto* form = dynamic_cast<aform*>(window());
  if (!form || !form->BaseHeight || !form->BaseWidth) return;
  // Growth is measured on the form, not on this frame: a base height of 400 and a present height
  // of 430 give dH 30. Until both base sizes are known nothing moves.
  const int dH = form->height() - *form->BaseHeight, dW = form->width() - *form->BaseWidth;
  if (dH == 0 && dW == 0) return;
  for (int i = 0; i < count(); ++i)
    for (ControlBase* c : base_controls(QTabWidget::widget(i), true))
      place(*c->widget(), anchor(box_of(*c->widget()), c->movetype, dH, dW, false));
}

}  // namespace vy::ui
