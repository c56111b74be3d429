// A tree of keyed list entries and the buttons that move its selection.
//
// `oletreeview` is a container around a tree control: root nodes keyed "01" + list key, lower
// nodes keyed by their level text and id, a snapshot and restore of the expanded and selected
// nodes, and drag and drop between nodes, reported to overridable hooks. Positions count the
// nodes from 1 in the tree's order (each node before its children, children in order).
//
// `custlistupdwn` is a row of four picture buttons (top, up one, down one, bottom) that move
// the selection of the tree `oletreeview1` on the first page of the host form's page frame;
// the second page, a `sequencepage`, says whether the entry may change now and shows it.
#pragma once

#include <QCursor>
#include <QIcon>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "ui/buttonrow.h"
#include "ui/controls.h"

namespace vy::ui {

class oletreeview : public acontainer {
 public:
  explicit oletreeview(QWidget* parent = nullptr);

  QTreeWidget* outline;
  std::vector<QIcon> images;  // 1 open folder, 2 closed folder, 3 list item

  struct ExpandedRow {
    std::string key;
    bool expanded = false;
    int children = 0;
  };
  struct SelectedRow {
    std::string key;
    bool selected = false;
  };
  std::vector<ExpandedRow> expandednodes;
  std::vector<SelectedRow> selectednodes;
  std::string selectednode;
  // While set, expanding and collapsing raise no node click and the hooks select nothing.
  bool expanding = false;
  double nxtwips = 15, nytwips = 15;
  int x2Left = 0, y2Top = 0;  // taken off a drop's coordinates before its hit test

  // What the host supplies for the mouse and dragging.
  int MouseX = 0, MouseY = 0;
  int DragThreshold = 4;  // pixels
  QCursor CanDropIcon{Qt::DragMoveCursor}, NoDropIcon{Qt::ForbiddenCursor};

  QTreeWidgetItem* add_levelone(const std::string& listkey, const std::string& text);
  // A child of the node keyed `parentkey` (nullptr when there is none), keyed level + subid.
  QTreeWidgetItem* add_sublevel(const std::string& level, const std::string& parentkey,
                                const std::string& subid, const std::string& text, int image,
                                int selectedimage);

  int getexpanded();
  void setexpanded();
  void collapse_all();
  void getselected();
  void setselected();

  virtual void expand_node(QTreeWidgetItem* node);
  virtual void collapse_node(QTreeWidgetItem* node);
  // `node` was dropped on with the node keyed `dragged` (the selected one); gives that node.
  virtual QTreeWidgetItem* drop_node(QTreeWidgetItem* node, const std::string& dragged);

  // The node click: kind "E" expanded, "C" collapsed, "D" dropped on, empty a plain click.
  void nodeclick(QTreeWidgetItem* node, const std::string& kind = {});
  // A mouse button pressed at `pos` of the tree: the right button selects the node there.
  void mousedown(Qt::MouseButton button, const QPoint& pos);
  // A drop at `pos` (before x2Left and y2Top are taken off).
  void drop_at(const QPoint& pos);

  void pixeltotwips();
  void adjust_size() override;

  // The nodes in the tree's order; positions are indexes from 1.
  std::vector<QTreeWidgetItem*> nodes() const;
  int count() const { return static_cast<int>(nodes().size()); }
  QTreeWidgetItem* node(int position) const;  // nullptr outside 1..count
  int position(const QTreeWidgetItem* node) const;  // 0 when not in the tree
  QTreeWidgetItem* find(const std::string& key) const;
  static std::string key(const QTreeWidgetItem* node);
  // Selects `node` alone and makes it current.
  void select(QTreeWidgetItem* node);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QTreeWidgetItem* selected_node() const;
};

// The page of a host form that shows the tree's selected entry.
class sequencepage {
 public:
  virtual ~sequencepage() = default;
  virtual void click() = 0;        // shows the selected entry
  virtual bool editrecord() = 0;   // whether the entry may change now
};

// Where a move up or down one from the node at position `i` lands (see the class notes).
int find1up(const oletreeview& tree, int i);
int find1down(const oletreeview& tree, int i);

class custlistupdwn : public buttonrow {
 public:
  explicit custlistupdwn(QWidget* parent = nullptr);

  std::string alluptip = "Move to top", oneuptip = "Move up one", onedwntip = "Move down one",
              alldwntip = "Move to bottom";
  acommandbutton *imgAllUp, *imgOneUp, *imgOneDown, *imgAllDown;

  void init() override;
  // "AllUp", "OneUp", "OneDown" or "AllDown": moves the selection of the host's tree.
  void controlclicked(const std::string& which);
  // With no button name all four are enabled, whatever the flag.
  void btnenable(bool enabled, const std::string& button = {});
  int find1up(int i) const;
  int find1down(int i) const;

 protected:
  void clicked(const std::string& move) override { controlclicked(move); }

 private:
  oletreeview* tree() const;
};

}  // namespace vy::ui
