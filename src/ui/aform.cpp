#include "ui/aform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cstdlib>

#include "frame/convert.h"
#include "frame/texts.h"
#include "platform/text/text.h"
#include "settings/settings.h"
#include "ui/controls.h"
#include "ui/env.h"
#include "ui/windowmenu.h"

namespace vy::ui {

namespace {
std::vector<aform*>& registry() {
  static std::vector<aform*> forms;
  return forms;
}

using text::upper;

enum class Area { MaxLess10, OwnSize, None };

struct Host {
  const char* name;
  Area area;
  bool self_uses_max;  // the host's own work area when it is the form being placed
  bool centres;
};

// Searched in order; the first open host wins.
constexpr Host kHosts[] = {
    {"MAINPOLL", Area::MaxLess10, true, true},
    {"VYCOMM", Area::OwnSize, false, true},
    {"PRINT_GRAPHIC", Area::OwnSize, false, true},
    {"SHIPPING_INFO_ALONE", Area::OwnSize, false, true},
    {"SHIFT_GRAPH_ALONE", Area::OwnSize, false, true},
    {"CHECK_USERS2", Area::OwnSize, false, true},
    {"ASSIGN_SECURITY", Area::OwnSize, false, false},
    {"MAINTEST", Area::MaxLess10, true, true},
    {"BRENOL_NESTING", Area::OwnSize, false, true},
    {"PART_TRACKING", Area::OwnSize, true, true},
    {"STATION_ALONE", Area::OwnSize, false, true},
    {"SQL_SETUP", Area::OwnSize, false, true},
    {"GET_PASSWORD", Area::None, false, true},
};

bool limited(int v) { return v > 0 && v < QWIDGETSIZE_MAX; }

std::string saved(const std::string& section, const char* key) {
  return env().settings ? env().settings->get(section, key, std::string_view()) : std::string();
}
}  // namespace

std::vector<aform*> open_forms() { return registry(); }

bool is_main_window(const std::string& name) {
  const std::string u = upper(name);
  return u == "MAINPOLL" || u == "MAINTEST" || u == "PART_TRACKING";
}

aform* find_form(const std::string& name) {
  const std::string u = upper(name);
  for (aform* f : registry())
    if (f->name() == u) return f;
  return nullptr;
}

bool main_window_open() {
  return find_form("MAINPOLL") || find_form("MAINTEST") || find_form("PART_TRACKING");
}

Metrics metrics() {
  Metrics m;
  m.caption = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
  QMenuBar bar;
  bar.addMenu("File");
  m.menu_bar = bar.sizeHint().height();
  if (const QScreen* s = QGuiApplication::primaryScreen()) {
    m.max_height = s->availableGeometry().height();
    m.max_width = s->availableGeometry().width();
  }
  return m;
}

WorkArea work_area_for(const aform& form) {
  const Metrics m = metrics();
  for (const Host& h : kHosts) {
    const aform* host = find_form(h.name);
    if (!host || h.area == Area::None) continue;
    if (host == &form) {
      if (h.self_uses_max) return {m.max_height, m.max_width};
      continue;
    }
    if (h.area == Area::MaxLess10)
      return {m.max_height - m.menu_bar - m.caption - 10, m.max_width - 10};
    return {host->height() - m.menu_bar - m.caption, host->width()};
  }
  return {m.max_height, m.max_width};
}

aform::aform(const std::string& name, QWidget* parent)
    : QDialog(parent), freeze_([this](bool on) { setUpdatesEnabled(!on); }) {
  setObjectName(QString::fromStdString(name));
  setWindowTitle("Form");
  if (!env().settings) {
    own_settings_ = std::make_unique<Settings>(program().mqelsysname);
    env().settings = own_settings_.get();
    Settings_Open = true;
  }
  registry().push_back(this);
  lockform("load");
}

aform::~aform() {
  formdestroy = true;
  checkmarkpopup(*this, false);
  unload();
  auto& forms = registry();
  forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
}

QColor system_colour(int n) {
  const int32_t c = env().settings ? env().settings->Color(n) : 0;
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

std::string aform::name() const { return upper(objectName().toStdString()); }

std::vector<frame::Property> aform::properties() const {
  auto text = [](const char* name, const std::string& v) { return frame::Property{name, {Value::text(v)}}; };
  auto flag = [](const char* name, bool v) { return frame::Property{name, {Value::logical(v)}}; };
  auto number = [](const char* name, double v) { return frame::Property{name, {Value::number(v)}}; };
  const QRect g = geometry();
  return {text("NAME", name()),
          text("CAPTION", windowTitle().toStdString()),
          flag("INITDONE", initdone),
          flag("SAVESETTINGS", savesettings),
          flag("FORMDESTROY", formdestroy),
          flag("FOCUSSTATUS", focusstatus),
          flag("RESIZINGON", resizingon),
          flag("REFRESHING", refreshing),
          flag("COMMANDCLICK", commandclick),
          flag("VISIBLE", isVisible()),
          number("TOP", g.top()),
          number("LEFT", g.left()),
          number("WIDTH", g.width()),
          number("HEIGHT", g.height()),
          number("HGTADJUST", hgtadjust),
          number("WTHADJUST", wthadjust),
          text("POPUPNAME", popupname),
          text("USERRESTRICTIONS", userrestrictions),
          text("DEACTVLOCKSTATUS", deactvlockstatus),
          number("LASTGRIDROW", lastgridrow),
          number("LASTGRIDCOLUMN", lastgridcolumn)};
}

void aform::init() {
  for (ControlBase* c : base_controls(this)) c->init();
  origcaption = windowTitle().toStdString();
  setWindowTitle(QString::fromStdString(frame::translatecaption(origcaption)));
  adjust_size();
  if (palette().color(QPalette::Window) == QColor(192, 192, 192) && env().settings) {
    QPalette p = palette();
    p.setColor(QPalette::Window, system_colour(15));
    setPalette(p);
  }
  checkmarkpopup(*this, true);
  unlockform("load");
}

Placement aform::wanted_placement() const {
  const Scale s = run_scale();
  const std::string section = objectName().toStdString();
  auto design_or = [&](const char* key, double design) {
    const std::string t = saved(section, key);
    return t.empty() ? design : std::strtod(t.c_str(), nullptr);
  };
  const Placement& d = initialsize->placement;
  Placement p;
  p.top = static_cast<int>(design_or("Top", d.top) * s.height);
  p.left = static_cast<int>(design_or("Left", d.left) * s.width);
  if (sizable()) {
    p.height = static_cast<int>(design_or("Height", d.height) * s.height) + menubar_height;
    p.width = static_cast<int>(design_or("Width", d.width) * s.width);
  } else {
    p.height = limited(maximumHeight()) ? maximumHeight() : height();
    p.width = limited(maximumWidth()) ? maximumWidth() : width();
  }
  return p;
}

Placement aform::fit_or_centre(Placement wanted) {
  if (!fixed_place) {
    const WorkArea area = work_area_for(*this);
    const Fitted f = fit_placement(wanted, area.height, area.width);
    if (f.hgtadjust > 0) hgtadjust = f.hgtadjust;
    if (f.wthadjust > 0) wthadjust = f.wthadjust;
    setMinimumSize(std::min(minimumWidth(), f.placement.width),
                   std::min(minimumHeight(), f.placement.height));
    return f.placement;
  }
  for (const aform* host : open_forms()) {
    const auto* h = std::find_if(std::begin(kHosts), std::end(kHosts), [&](const Host& x) {
      return host != this && host->isVisible() && host->name() == x.name && x.centres;
    });
    if (h == std::end(kHosts)) continue;
    Placement p = centre_placement(wanted, host->height(), host->width(), metrics().menu_bar);
    if (p.top != wanted.top) p.top += host->y();
    if (p.left != wanted.left) p.left += host->x();
    return p;
  }
  return wanted;
}

Placement aform::current() const {
  const QRect g = geometry();
  return {g.y(), g.x(), g.height(), g.width()};
}

bool aform::sizable() const { return minimumSize() != maximumSize(); }

int aform::banded(int height) const {
  return limited(height) ? height + menubar_height : height;
}

void aform::attach_menu_bar(QMenuBar* bar) {
  bar->setNativeMenuBar(false);
  const int h = bar->sizeHint().height();
  menu_bar_ = bar;
  menubar_height = h;
  // A form laid out by the toolkit: its layout keeps the bar on top and the rest below it.
  if (QLayout* l = layout()) {
    l->setMenuBar(bar);
    return;
  }
  bar->setGeometry(0, 0, width(), h);
  // Before the first layout the base controls are not placed yet: it puts them below the bar.
  for (QObject* child : children())
    if (auto* w = qobject_cast<QWidget*>(child); w && w != bar && !w->isWindow() &&
                                                 (initialsize || !dynamic_cast<ControlBase*>(w)))
      w->move(w->x(), w->y() + h);
  if (!initialsize) return;
  const int grown = height() + h;
  if (BaseHeight) *BaseHeight += h;  // the client keeps its size: nothing anchored moves
  setMaximumHeight(banded(maximumHeight()));
  setMinimumHeight(banded(minimumHeight()));
  resize(width(), grown);
}

void aform::adjust_size(bool restore) {
  lockform("adjustsize");
  const bool first = !initialsize;
  const Scale s = run_scale();
  if (first) {
    Design d;
    d.placement = current();
    d.font = font().pointSizeF();
    if (sizable()) {
      if (minimumWidth() <= 0) setMinimumWidth(width());
      if (minimumHeight() <= 0) setMinimumHeight(height());
    }
    d.min_width = minimumWidth();
    d.min_height = minimumHeight();
    d.max_width = maximumWidth();
    d.max_height = maximumHeight();
    initialsize = d;
  } else {
    BaseHeight.reset();
    BaseWidth.reset();
    const Design& d = *initialsize;
    setMaximumSize(d.max_width, banded(d.max_height));
    setMinimumSize(d.min_width, banded(d.min_height));
    setGeometry(d.placement.left, d.placement.top, d.placement.width,
                d.placement.height + menubar_height);
  }
  for (ControlBase* c : base_controls(this, true)) {
    if (!c->initialsize) continue;
    c->adjust_size();
    c->widget()->move(c->widget()->x(), c->widget()->y() + menubar_height);
  }

  std::optional<Placement> wanted;
  if (first || restore) {
    const Design& d = *initialsize;
    auto scaled = [](int v, double f) { return limited(v) ? static_cast<int>(v * f) : v; };
    setMaximumSize(scaled(d.max_width, s.width), banded(scaled(d.max_height, s.height)));
    setMinimumSize(static_cast<int>(d.min_width * s.width),
                   banded(static_cast<int>(d.min_height * s.height)));
    resize(static_cast<int>(d.placement.width * s.width),
           static_cast<int>(d.placement.height * s.height) + menubar_height);
    if (!first && is_main_window(name())) {
      // A restored main window fills the screen; during a screen capture it keeps its
      // scaled size, which then is its largest too.
      const Metrics m = metrics();
      const Extent e = env().mscapture ? Extent{height(), width()}
                                       : main_window_size(m.max_height, m.max_width, m.menu_bar);
      setMaximumSize(e.width, e.height);
      resize(e.width, e.height);
    }
    if (d.font > 0) {
      QFont f = font();
      f.setPointSize(scale_font(d.font, s));
      setFont(f);
      menufontsize = f.pointSize();
    }
    if (savesettings) wanted = fit_or_centre(wanted_placement());
  }
  BaseHeight = height();
  BaseWidth = width();
  if (wanted) {
    const Placement now = current();
    if (!(*wanted == now) || restore)
      setGeometry(wanted->left, wanted->top, wanted->width > 100 ? wanted->width : width(),
                  wanted->height > 50 ? wanted->height : height());
  }
  unlockform("adjustsize");
}

void aform::resize_rule() {
  if (resizingon || !BaseHeight || !BaseWidth) return;
  if (windowState() == Qt::WindowNoState && !is_main_window(name())) {
    const int h = height() + ((height() - *BaseHeight) % 2 != 0);
    const int w = width() + ((width() - *BaseWidth) % 2 != 0);
    if (h != height() || w != width()) {
      resizingon = true;
      resize(w, h);
    }
  }
  if (width() > minimumWidth() || height() > minimumHeight() || *BaseHeight > minimumHeight() ||
      *BaseWidth > minimumWidth()) {
    lockform("resize");
    const int dH = height() - *BaseHeight, dW = width() - *BaseWidth;
    for (ControlBase* c : base_controls(this, true)) {
      QWidget& w = *c->widget();
      const Box b = anchor({w.y(), w.x(), w.width(), w.height()}, c->movetype, dH, dW, true);
      if (auto* box = dynamic_cast<acontainer*>(c))
        box->move_to(b.left, b.top, b.width, b.height);
      else
        w.setGeometry(b.left, b.top, b.width, b.height);
    }
    BaseHeight = height();
    BaseWidth = width();
    unlockform("resize");
  }
  resizingon = false;
}

void aform::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (menu_bar_ && !layout()) menu_bar_->setGeometry(0, 0, width(), menubar_height);
  resize_rule();
}

void aform::lockform(const std::string& method, const std::string& form) {
  freeze_.lock(freeze_key(form.empty() ? name() : upper(form), upper(method)));
}

void aform::unlockform(const std::string& method, const std::string& form, bool force) {
  Freeze::Release r;
  r.initdone = initdone;
  r.loading = program().ploadinglink;
  r.force = force;
  r.main_window_open = main_window_open();
  freeze_.unlock(freeze_key(form.empty() ? name() : upper(form), upper(method)), r);
}

void aform::park_freeze() {
  deactvlockstatus = freeze_.frozen() ? freeze_.owner() : std::string();
  unlockform({}, {}, true);
  focusstatus = false;
}

void aform::restore_freeze() {
  if (!deactvlockstatus.empty()) freeze_.lock(deactvlockstatus);
  focusstatus = true;
}

void aform::mousesethourglass() {
  mousesave_.push_back(cursor());
  setCursor(Qt::WaitCursor);
}

void aform::mouserestore() {
  if (mousesave_.empty()) return;
  setCursor(mousesave_.back());
  mousesave_.pop_back();
}

void aform::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F5 && e->modifiers() == Qt::NoModifier) {
    lockform("keypress");
    unlockform("keypress");
    update();
    return;
  }
  QDialog::keyPressEvent(e);  // Esc closes the form
}

bool aform::grid_menu_off() const {
  auto off = [](const QObject* g) { return g && g->property("cpmenuoff").toBool(); };
  if (grid) return off(grid);
  if (!pframe) return false;
  for (int i = 0; i < pframe->count(); ++i)
    if (off(pframe->widget(i)->findChild<QWidget*>("grid", Qt::FindDirectChildrenOnly))) return true;
  return false;
}

void aform::gotfocus() {
  for (aform* f : open_forms())
    if (f != this && f->isVisible()) f->unlockform({}, {}, true);
  mark_focus(*this);
  env().confirmedit = saved("VyCommon", "ConfirmEdit") == "T";
  if (env().meditoff == false && grid_menu_off()) env().meditoff = true;
}

void aform::lostfocus() {
  if (env().meditoff == true && grid_menu_off()) env().meditoff = false;
}

bool aform::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) gotfocus();
  if (e->type() == QEvent::WindowDeactivate) lostfocus();
  return QDialog::event(e);
}

void aform::contextMenuEvent(QContextMenuEvent* e) {
  if (Popup)
    Popup();
  else
    QDialog::contextMenuEvent(e);
}

void aform::closeEvent(QCloseEvent* e) {
  unload();
  QDialog::closeEvent(e);
}

void aform::done(int result) {
  unload();
  QDialog::done(result);
}

void aform::unload() {
  if (saved_) return;
  saved_ = true;
  for (ControlBase* c : base_controls(this)) c->save_value();
  save_placement();
  release_settings();
}

void aform::release_settings() {
  if (!Settings_Open) return;
  if (env().settings == own_settings_.get()) env().settings = nullptr;
  own_settings_.reset();
  Settings_Open = false;
}

void aform::save_placement() {
  if (!savesettings || !env().settings || !initialsize) return;
  if (windowState() != Qt::WindowNoState) return;
  const Scale s = run_scale();
  const int less = menubar_height > 0 ? menubar_height : name() == "VYCOMM" ? metrics().menu_bar : 0;
  const DesignPlacement d =
      to_design_units(current(), hgtadjust, wthadjust, s, less);
  Settings& st = *env().settings;
  const std::string section = objectName().toStdString();
  st.set(section, "Top", placement_text(d.top));
  st.set(section, "Left", placement_text(d.left));
  if (sizable()) {
    st.set(section, "Height", placement_text(d.height));
    st.set(section, "Width", placement_text(d.width));
  }
}

std::string display_len_wth(double value, std::string_view kind, int decimals,
                            std::string_view unitType, std::string_view lengthUnits) {
  using Show = std::string (*)(double, int, std::string_view, std::string_view);
  struct Kind {
    const char* name;
    Show show;
  };
  static const Kind kKinds[] = {
      {"LEN", [](double v, int d, std::string_view ut, std::string_view) {
         return Convert_Length_String(ut, v, d);
       }},
      {"IN", [](double v, int d, std::string_view ut, std::string_view) {
         return Convert_Length_String(ut, v, d);
       }},
      // Feet go out in the feet or metre form of the system, counted in inches.
      {"FT", [](double v, int d, std::string_view, std::string_view lu) {
         return Convert_Length_String(upper(std::string(lu)) == "I" ? "FT" : "M", v * 12, d);
       }},
      {"WGT", [](double v, int d, std::string_view, std::string_view lu) {
         return Convert_weight_String(lu, v, 0, d);
       }},
      {"WPL", [](double v, int d, std::string_view, std::string_view lu) {
         return Convert_WeightLength_String(lu, v, d);
       }},
      {"MPL", [](double v, int d, std::string_view, std::string_view lu) {
         return Convert_MinutesLength_String(lu, v, d);
       }},
      {"CPW", [](double v, int d, std::string_view, std::string_view lu) {
         return Convert_CostWeight_String(lu, v, 0, d);
       }},
  };
  std::string k = upper(std::string(kind));
  for (const Kind& entry : kKinds)
    if (k == entry.name) return entry.show(value, decimals, unitType, lengthUnits);
  return {};
}

std::string aform::display_len_wth(double value, std::string_view kind, int decimals) const {
  const Settings* s = env().settings;
  return ui::display_len_wth(value, kind, decimals, s ? s->UnitType : "I",
                             s ? s->length_units : "I");
}

}  // namespace vy::ui
