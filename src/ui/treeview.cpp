#include "ui/treeview.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTreeWidgetItemIterator>
#include <algorithm>

#include "frame/prompt.h"
#include "frame/texts.h"
#include "ui/aform.h"
#include "ui/env.h"

namespace vy::ui {

namespace {
constexpr int kKeyRole = Qt::UserRole;
constexpr char kNodeMime[] = "application/x-corvane-node";

// The image list, in its order: images 1 OpenFolder, 2 ClosedFolder, 3 ListItem.
constexpr const char* kIcons[] = {"openfold.ico", "clsdfold.ico", "note06.ico"};

QString q(const std::string& s) { return QString::fromStdString(s); }

// The tree control: a drag starts from code once the pointer has moved far enough, and only
// nodes of this tree may be dropped.
class outlinetree : public QTreeWidget {
 public:
  explicit outlinetree(oletreeview& host) : QTreeWidget(&host), host_(host) {}

 protected:
  void mouseMoveEvent(QMouseEvent* e) override {
    const QPoint p = e->position().toPoint();
    if ((e->buttons() & Qt::LeftButton) && (std::abs(p.x() - host_.MouseX) > host_.DragThreshold ||
                                            std::abs(p.y() - host_.MouseY) > host_.DragThreshold)) {
      auto* drag = new QDrag(this);
      auto* mime = new QMimeData;
      mime->setData(kNodeMime, q(host_.selectednode).toUtf8());
      drag->setMimeData(mime);
      drag->exec(Qt::MoveAction);
      return;
    }
    QTreeWidget::mouseMoveEvent(e);
  }
  void dragEnterEvent(QDragEnterEvent* e) override {
    if (e->source() != this) return e->ignore();
    viewport()->setCursor(host_.CanDropIcon);
    e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* e) override {
    if (e->source() == this) e->acceptProposedAction();
  }
  void dragLeaveEvent(QDragLeaveEvent* e) override {
    viewport()->setCursor(host_.NoDropIcon);
    e->accept();
  }
  void dropEvent(QDropEvent* e) override {
    viewport()->unsetCursor();
    if (e->source() != this) return e->ignore();
    e->acceptProposedAction();
    host_.drop_at(e->position().toPoint());
  }

 private:
  oletreeview& host_;
};

QIcon icon_pair(const std::vector<QIcon>& images, int image, int selected) {
  auto at = [&](int k) { return k >= 1 && k <= static_cast<int>(images.size()) ? images[k - 1] : QIcon(); };
  QIcon icon;
  const QIcon normal = at(image), chosen = at(selected);
  for (const QSize& s : normal.availableSizes()) icon.addPixmap(normal.pixmap(s), QIcon::Normal);
  for (const QSize& s : chosen.availableSizes()) icon.addPixmap(chosen.pixmap(s), QIcon::Selected);
  return icon;
}
}  // namespace

oletreeview::oletreeview(QWidget* parent) : acontainer(parent), outline(new outlinetree(*this)) {
  outline->setObjectName("outline");
  outline->setHeaderHidden(true);
  outline->setRootIsDecorated(true);  // lines between the root nodes too
  outline->setEditTriggers(QAbstractItemView::NoEditTriggers);
  outline->setSelectionMode(QAbstractItemView::SingleSelection);
  outline->setIconSize({16, 16});
  outline->setDragDropMode(QAbstractItemView::DragDrop);  // started by code, own nodes only
  outline->setAcceptDrops(true);
  outline->viewport()->installEventFilter(this);
  for (const char* file : kIcons) images.emplace_back(q((datadir() / "labelbmps" / file).string()));
  connect(outline, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* n) {
    if (!expanding) nodeclick(n, "E");
  });
  connect(outline, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* n) {
    if (!expanding) nodeclick(n, "C");
  });
  pixeltotwips();
}

std::string oletreeview::key(const QTreeWidgetItem* node) {
  return node ? node->data(0, kKeyRole).toString().toStdString() : std::string();
}

std::vector<QTreeWidgetItem*> oletreeview::nodes() const {
  std::vector<QTreeWidgetItem*> out;
  for (QTreeWidgetItemIterator it(outline); *it; ++it) out.push_back(*it);
  return out;
}

QTreeWidgetItem* oletreeview::node(int position) const {
  const auto all = nodes();
  return position >= 1 && position <= static_cast<int>(all.size()) ? all[static_cast<size_t>(position - 1)]
                                                                   : nullptr;
}

int oletreeview::position(const QTreeWidgetItem* n) const {
  const auto all = nodes();
  const auto at = std::find(all.begin(), all.end(), n);
  return at == all.end() ? 0 : static_cast<int>(at - all.begin()) + 1;
}

QTreeWidgetItem* oletreeview::find(const std::string& k) const {
  for (QTreeWidgetItem* n : nodes())
    if (key(n) == k) return n;
  return nullptr;
}

void oletreeview::select(QTreeWidgetItem* n) {
  if (!n) return;
  // As the native tree, a hidden node's parents open; that is no operator's expand.
  const bool was = expanding;
  expanding = true;
  outline->clearSelection();
  outline->setCurrentItem(n);
  n->setSelected(true);
  outline->scrollToItem(n);
  expanding = was;
}

QTreeWidgetItem* oletreeview::selected_node() const {
  for (QTreeWidgetItem* n : nodes())
    if (n->isSelected()) return n;
  return nullptr;
}

QTreeWidgetItem* oletreeview::add_levelone(const std::string& listkey, const std::string& text) {
  auto* n = new QTreeWidgetItem(outline, QStringList{q(text)});
  n->setData(0, kKeyRole, q("01" + listkey));
  n->setIcon(0, icon_pair(images, 1, 2));
  return n;
}

QTreeWidgetItem* oletreeview::add_sublevel(const std::string& level, const std::string& parentkey,
                                           const std::string& subid, const std::string& text,
                                           int image, int selectedimage) {
  QTreeWidgetItem* parent = find(parentkey);
  if (!parent) return nullptr;
  auto* n = new QTreeWidgetItem(parent, QStringList{q(text)});
  n->setData(0, kKeyRole, q(level + subid));
  n->setIcon(0, icon_pair(images, image, selectedimage));
  return n;
}

int oletreeview::getexpanded() {
  const auto all = nodes();
  expandednodes.clear();
  for (const QTreeWidgetItem* n : all) expandednodes.push_back({key(n), n->isExpanded(), n->childCount()});
  if (all.empty()) expandednodes.push_back({});
  return static_cast<int>(all.size());
}

void oletreeview::setexpanded() {
  const bool was = expanding;
  expanding = true;
  for (const ExpandedRow& row : expandednodes)
    if (row.expanded)
      if (QTreeWidgetItem* n = find(row.key)) n->setExpanded(true);
  expanding = was;
}

void oletreeview::collapse_all() {
  std::sort(expandednodes.begin(), expandednodes.end(),
            [](const ExpandedRow& a, const ExpandedRow& b) { return a.key < b.key; });
  auto marked = [this](const std::string& k) {
    return std::any_of(expandednodes.begin(), expandednodes.end(),
                       [&](const ExpandedRow& r) { return r.expanded && r.key == k; });
  };
  const int total = count();
  for (int p = static_cast<int>(expandednodes.size()); p >= 1; --p) {
    if (p > total) continue;
    QTreeWidgetItem* n = node(p);
    if (marked(key(n))) n->setExpanded(false);
  }
}

void oletreeview::getselected() {
  const auto all = nodes();
  selectednodes.clear();
  selectednode.clear();
  for (const QTreeWidgetItem* n : all) {
    selectednodes.push_back({key(n), n->isSelected()});
    if (n->isSelected() && selectednode.empty()) selectednode = key(n);
  }
  if (all.empty()) selectednodes.push_back({});
}

void oletreeview::setselected() {
  const auto all = nodes();
  if (all.empty()) {
    selectednode.clear();
    return;
  }
  QTreeWidgetItem* chosen = find(selectednode);
  if (!chosen) {
    chosen = all.front();
    selectednode = key(chosen);
  }
  select(chosen);
  nodeclick(chosen);
}

void oletreeview::expand_node(QTreeWidgetItem* n) {
  if (!expanding) select(n);
}

void oletreeview::collapse_node(QTreeWidgetItem* n) {
  if (!expanding) select(n);
}

QTreeWidgetItem* oletreeview::drop_node(QTreeWidgetItem*, const std::string& dragged) {
  return find(dragged);
}

void oletreeview::nodeclick(QTreeWidgetItem* n, const std::string& kind) {
  if (!n) return;
  if (kind == "D") {
    drop_node(n, key(selected_node()));
  } else if (n->childCount() > 0) {
    if (kind == "E") expand_node(n);
    if (kind == "C") collapse_node(n);
  }
}

void oletreeview::mousedown(Qt::MouseButton button, const QPoint& pos) {
  if (button != Qt::RightButton) {
    MouseX = pos.x();
    MouseY = pos.y();
    return;
  }
  QTreeWidgetItem* n = outline->itemAt(pos);
  if (!n || n->isSelected()) return;
  select(n);
  nodeclick(n);
}

void oletreeview::drop_at(const QPoint& pos) {
  QTreeWidgetItem* n = outline->itemAt(pos - QPoint(x2Left, y2Top));
  if (!n || n->isSelected()) return;
  nodeclick(n, "D");
}

void oletreeview::pixeltotwips() {
  const QScreen* screen = window()->screen();
  const double dx = screen ? screen->logicalDotsPerInchX() : 96, dy = screen ? screen->logicalDotsPerInchY() : 96;
  nxtwips = 1440 / dx;
  nytwips = 1440 / dy;
}

void oletreeview::adjust_size() {
  acontainer::adjust_size();
  outline->setGeometry(0, 0, width(), height());
}

void oletreeview::resizeEvent(QResizeEvent* e) {
  acontainer::resizeEvent(e);
  outline->setGeometry(0, 0, width(), height());
}

bool oletreeview::eventFilter(QObject* watched, QEvent* e) {
  if (watched == outline->viewport() && e->type() == QEvent::MouseButtonPress) {
    auto* m = static_cast<QMouseEvent*>(e);
    mousedown(m->button(), m->position().toPoint());
    if (m->button() == Qt::RightButton) return true;
  }
  return acontainer::eventFilter(watched, e);
}

int find1up(const oletreeview& tree, int i) {
  const QTreeWidgetItem* n = tree.node(i);
  if (!n) return i;
  const QTreeWidgetItem* parent = n->parent();
  const QTreeWidget* t = tree.outline;
  const int index = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(n))
                           : t->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(n));
  if (index <= 0) return parent ? tree.position(parent) : i;
  const QTreeWidgetItem* prev = parent ? parent->child(index - 1) : t->topLevelItem(index - 1);
  if (prev->isExpanded()) {
    const QTreeWidgetItem* before = tree.node(i - 1);
    if (before && before->parent()) return before->parent()->isExpanded() ? i - 1 : i;
    return tree.position(prev);
  }
  if (prev->parent()) return prev->parent()->isExpanded() ? tree.position(prev) : tree.position(prev->parent());
  return tree.position(prev);
}

int find1down(const oletreeview& tree, int i) {
  const QTreeWidgetItem* n = tree.node(i);
  if (!n || n->isExpanded()) return i + 1;
  const QTreeWidgetItem* parent = n->parent();
  const QTreeWidget* t = tree.outline;
  const int index = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(n))
                           : t->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(n));
  const int siblings = parent ? parent->childCount() : t->topLevelItemCount();
  if (index + 1 < siblings)
    return tree.position(parent ? parent->child(index + 1) : t->topLevelItem(index + 1));
  return i + 1;
}

namespace {
constexpr RowButton kSequenceButtons[] = {
    {"imgAllUp", "AllUp", "AllUp", "AllUp.BMP", "AllUp1.BMP", "Top"},
    {"imgOneUp", "OneUp", "OneUp", "spUp.bmp", "spUp1.bmp", "Up One"},
    {"imgOneDown", "OneDown", "OneDwn", "spDown.bmp", "spDown1.bmp", "Down One"},
    {"imgAllDown", "AllDown", "AllDwn", "AllDown.bmp", "AllDown1.bmp", "Bottom"},
};

// The page frame's pages of the host form: the tree's page and the entry's page.
struct HostPages {
  aform* form = nullptr;
  oletreeview* tree = nullptr;
  sequencepage* entry = nullptr;
};

HostPages host_pages(QWidget* control) {
  HostPages h;
  h.form = dynamic_cast<aform*>(control->window());
  if (!h.form || !h.form->pframe || h.form->pframe->count() < 2) return h;
  h.tree = h.form->pframe->widget(0)->findChild<oletreeview*>("oletreeview1");
  h.entry = dynamic_cast<sequencepage*>(h.form->pframe->widget(1));
  return h;
}
}  // namespace

custlistupdwn::custlistupdwn(QWidget* parent)
    : buttonrow(parent, kSequenceButtons, {&alluptip, &oneuptip, &onedwntip, &alldwntip}),
      imgAllUp(button("imgAllUp")),
      imgOneUp(button("imgOneUp")),
      imgOneDown(button("imgOneDown")),
      imgAllDown(button("imgAllDown")) {
  setObjectName("custlistupdwn");
}

void custlistupdwn::init() {
  for (acommandbutton* b : buttons())
    b->setToolTip(q(frame::translatecaption(b->toolTip().toStdString())));
  buttonrow::init();
}

void custlistupdwn::btnenable(bool enabled, const std::string& button) {
  buttonrow::btnenable(button.empty() || enabled, button.empty() ? "AllBtn" : button);
}

oletreeview* custlistupdwn::tree() const { return host_pages(const_cast<custlistupdwn*>(this)).tree; }

int custlistupdwn::find1up(int i) const {
  const oletreeview* t = tree();
  return t ? ui::find1up(*t, i) : i;
}

int custlistupdwn::find1down(int i) const {
  const oletreeview* t = tree();
  return t ? ui::find1down(*t, i) : i + 1;
}

void custlistupdwn::controlclicked(const std::string& which) {
  const HostPages h = host_pages(this);
  if (!h.form || !h.tree || !h.entry) return;
  oletreeview& t = *h.tree;
  h.form->lockform("sequenceupdwm");
  h.form->commandclick = true;
  t.expanding = true;
  if (h.entry->editrecord()) {
    const auto all = t.nodes();
    const int last = static_cast<int>(all.size());
    auto selected_from = [&](bool backwards) {
      for (int k = 0; k < last; ++k) {
        const int p = backwards ? last - k : k + 1;
        if (all[static_cast<size_t>(p - 1)]->isSelected()) return p;
      }
      return 0;
    };
    auto notice = [](int message) { frame::ask_message(message, {}, {}, {"Ok"}); };
    if (which == "AllUp") {
      t.select(t.node(1));
    } else if (which == "OneUp") {
      const int at = selected_from(true);
      if (at <= 1)
        notice(5128);
      else
        t.select(t.node(ui::find1up(t, at)));
    } else if (which == "OneDown") {
      const int at = selected_from(false);
      const int to = at ? ui::find1down(t, at) : 0;
      if (at == 0 || at == last || to > last)
        notice(5129);
      else
        t.select(t.node(to));
    } else if (which == "AllDown") {
      t.select(t.node(last));
    }
  }
  t.expanding = false;
  h.entry->click();
  h.form->unlockform("sequenceupdwm");
}

}  // namespace vy::ui
