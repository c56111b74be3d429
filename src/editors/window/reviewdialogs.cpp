#include "editors/window/reviewdialogs.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "editors/window/formmenu.h"
#include "frame/prompt.h"

namespace vy::editors {

reviewdialog::reviewdialog(const std::string& name, const ChangeList& list, bool with_overwrite, QWidget* parent)
    : ui::aform(name, parent) {
  setModal(true);
  Popup = [this] { show_form_menu(*this); };
  opened_ = table_.open(session_, list);
  if (!opened_) {
    frame::ask_message(6001, {}, "stop", {"Ok"});
    return;
  }
  auto* layout = new QVBoxLayout(this);
  Text = new ui::alabel(this);
  Text->setObjectName("Text");
  Text->setWordWrap(true);
  layout->addWidget(Text);
  grid_ = new ui::agrid(session_, ReviewTable::kAlias, this);
  grid_->setObjectName("grid");
  grid_->DeleteMark = false;
  grid_->MultiSelectEnabled = true;
  grid_->overridedownadd = true;  // never a new row past the last
  const struct {
    const char* name;
    const char* source;
    const char* caption;
    int width;
  } columns[] = {{"colHeader", "intermchgs.fldheader", "Field Name", 110},
                 {"colOld", "intermchgs.oldvalue", "Old Value", 110},
                 {"colCurrent", "intermchgs.curvalue", "Current Value", 110},
                 {"colUpdate", "intermchgs.updvalue", "Update Value", 110}};
  for (const auto& c : columns) {
    ui::agridcolumn col;
    col.name = c.name;
    col.controlsource = c.source;
    col.caption = c.caption;
    col.width = c.width;
    col.readonly = true;
    grid_->columns.push_back(col);
  }
  if (with_overwrite) {
    ui::agridcolumn col;
    col.name = "colOverwrite";
    col.controlsource = "intermchgs.fldchnged";
    col.caption = "Overwrite";
    col.width = 70;
    col.kind = ui::CellKind::CheckBox;
    grid_->columns.push_back(col);
  }
  grid_->setMinimumSize(480, 140);
  layout->addWidget(grid_, 1);
  grid_->init();
  table_.area().goTop();
  grid_->follow_pointer();
}

save_revert::save_revert(const ChangeList& list, char mode, bool deleted, QWidget* parent)
    : reviewdialog("save_revert", list, false, parent) {
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  const bool save = mode == 'S';
  setWindowTitle(save ? "Save Processing" : "Revert Processing");
  if (!opened_) return;
  Text->setText(save ? "Save updates for the highlighted record?"
                     : "Revert updates to original values for the highlighted record?");
  DeletedFlag = new ui::alabel(this);
  DeletedFlag->setObjectName("DeletedFlag");
  DeletedFlag->setText("Record Deleted");
  DeletedFlag->setVisible(deleted);
  layout()->addWidget(DeletedFlag);
  auto* row = new QHBoxLayout;
  const char* captions[] = {"&Yes", "Yes &All", "&No", "&Cancel"};
  for (int k = 0; k < 4; ++k) {
    selection[k] = new ui::acommandbutton(this, QString("selection%1").arg(k + 1), captions[k]);
    row->addWidget(selection[k]);
    connect(selection[k], &QPushButton::clicked, this, [this, k] {
      answer = static_cast<Answer>(k + 1);
      done(k + 1);
    });
  }
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  init();
  initdone = true;
  unlockform({}, {}, true);
}

interim_changes::interim_changes(const ChangeList& list, QWidget* parent)
    : reviewdialog("interim_changes", list, true, parent) {
  setWindowTitle("Interim Changes");
  if (!opened_) return;
  grid_->ReadOnly = false;
  grid_->init();
  const bool informed = std::any_of(list.begin(), list.end(), [](const frame::ChangeRow& r) { return r.changed && r.info; });
  Text->setText(QString("Changes to the highlighted record by another user  were found as listed below") +
                (informed ? "\nA field you did not change keeps the other user's value; its Overwrite box is not read."
                          : ""));
  auto* row = new QHBoxLayout;
  Command_Ok = new ui::acommandbutton(this, "Command_Ok", "&Ok");
  Command_Close = new ui::acommandbutton(this, "Command_Close", "&Cancel");
  row->addStretch(1);
  row->addWidget(Command_Ok);
  row->addWidget(Command_Close);
  static_cast<QVBoxLayout*>(layout())->addLayout(row);
  connect(Command_Ok, &QPushButton::clicked, this, [this] {
    answer = InterimAnswer::Ok;
    accept();
  });
  connect(Command_Close, &QPushButton::clicked, this, [this] {
    answer = InterimAnswer::Cancel;
    reject();
  });
  init();
  initdone = true;
  unlockform({}, {}, true);
}

void interim_changes::set_overwrite(size_t row, bool on) {
  table_.area().go(static_cast<uint32_t>(row + 1));
  table_.area().replace("FLDCHNGED", Value::logical(on));
  grid_->refresh();
}

Answer DialogReviewer::save_revert(const ChangeList& list, char mode, bool deleted) {
  editors::save_revert box(list, mode, deleted, parent_);
  if (!box.opened()) return Answer::None;
  if (on_open) QTimer::singleShot(0, &box, [this, &box] { on_open(box); });
  box.exec();
  return box.answer;
}

InterimAnswer DialogReviewer::interim_changes(const ChangeList& list, std::vector<bool>& overwrite) {
  editors::interim_changes box(list, parent_);
  if (!box.opened()) return InterimAnswer::NotOpened;
  if (on_open) QTimer::singleShot(0, &box, [this, &box] { on_open(box); });
  box.exec();
  if (box.answer == InterimAnswer::Ok) box.table().hand_back(overwrite);
  return box.answer;
}

}  // namespace vy::editors
