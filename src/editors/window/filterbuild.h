// The modal dialog "Select Values for Filter": the distinct values of one field of a table in
// the available list, moved into the selected list with the buttons or by dragging; "Ok"
// hands back ":A:B:", Cancel and the close box the filter the caller gave. A field with
// descriptions shows them in a second column of both lists.
#pragma once

#include <QListWidget>
#include <QStyledItemDelegate>
#include <string>

#include "editors/filter.h"
#include "ui/aform.h"
#include "ui/controls.h"

namespace vy::editors {

// A list entry drawn in two columns: its value, then its description, each cut to its width.
class listcolumns : public QStyledItemDelegate {
 public:
  listcolumns(int value_width, int desc_width, QObject* parent)
      : QStyledItemDelegate(parent), value(value_width), desc(desc_width) {}
  const int value, desc;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class frmfilterbuild : public ui::aform {
 public:
  // `existing`: the caller's filter text for this field (its variable xafiltervalue).
  frmfilterbuild(FilterQuery query, bool one, std::string existing, QWidget* parent = nullptr);
  ~frmfilterbuild() override;

  std::string filterresult;
  bool selectone = false;
  // The entry last clicked in each list (from 1, 0 for none): a list taking the focus makes it
  // its current entry again.
  int lastfilevalues = 0, lastselectvalues = 0;
  ui::alistbox* FileValues;
  ui::alistbox* SelectValues;
  ui::acommandbutton *Command_Add, *Command_Remove, *Command_AddAll, *Command_RemoveAll, *Command_Ok,
      *Command_Cancel;
  ui::acheckbox* chkexistingfilters;
  ui::acheckbox* chkemptyvalues;

  void build_values();
  void add_click();
  void remove_click();
  void addall_click();
  void removeall_click();
  void ok_click();
  void cancel_click();
  // Shows the dialog; the result text.
  std::string choose();

  // The value and description of a list entry.
  static std::string value_of(const QListWidgetItem* item);

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void add_entry(QListWidget* list, const std::string& value, const std::string& desc);
  bool in_selected(const std::string& value) const;
  void addall_state();
  FilterQuery q_;
  std::string existing_;
  int old_interval_ = 0;
  bool done_ = false;
};

}  // namespace vy::editors
