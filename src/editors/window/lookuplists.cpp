#include "editors/window/lookuplists.h"

#include "frame/texts.h"
#include "platform/text/text.h"

namespace vy::editors {

cbostate::cbostate(std::function<table::WorkArea&()> record, std::string field, QWidget* parent)
    : ui::acombobox(parent), record_(std::move(record)), field_(std::move(field)) {
  for (const StateRow& r : state_rows())
    addItem(QString("%1  %2").arg(r.code, -4).arg(r.name), QStringList{r.code, r.country});
  connect(this, &QComboBox::activated, this, [this] { validate(); });
}

void cbostate::reload() {
  table::WorkArea& a = record_();
  const QSignalBlocker quiet(this);
  const std::string code = a.eof() ? std::string() : text::trim(a.field(field_).asText());
  int at = -1;
  for (int k = 0; k < count(); ++k)
    if (itemData(k).toStringList().value(0).toStdString() == code) at = k;
  setCurrentIndex(at);
  setEnabled(!a.eof());
}

bool cbostate::validate() {
  table::WorkArea& a = record_();
  if (a.eof() || currentIndex() < 0) return false;
  const QStringList row = itemData(currentIndex()).toStringList();
  const std::string code = row.value(0).toStdString();
  if (text::trim(a.field(field_).asText()) == code) return false;
  a.replace(field_, Value::text(code));
  if (updatecountry) updatecountry(row.value(1).toStdString());
  if (enable_save) enable_save();
  return true;
}

cbodisporder::cbodisporder(table::Session& session, std::vector<std::pair<std::string, std::string>> sequencesettings,
                           QCheckBox* chkdescending, QWidget* parent)
    : ui::acombobox(parent), session_(session), rows_(std::move(sequencesettings)), descending_(chkdescending) {
  savesettings = true;
  for (const auto& [caption, tag] : rows_) addItem(QString::fromStdString(frame::translatecaption(caption)));
  model()->sort(0);
  setCurrentIndex(0);
  connect(this, &QComboBox::activated, this, [this] { clickaction(); });
  if (descending_) connect(descending_, &QCheckBox::toggled, this, [this] { clickaction(); });
}

void cbodisporder::clickaction() {
  std::string tag;
  for (const auto& [caption, t] : rows_)
    if (QString::fromStdString(frame::translatecaption(caption)) == currentText()) tag = t;
  const bool down = descending_ && descending_->isChecked();
  for (const std::string& alias : {database, database2}) {
    if (alias.empty()) continue;
    table::WorkArea* a = session_.find(alias);
    if (!a) continue;
    if (tag.empty()) a->setOrder("");
    else a->setOrder(tag, down);
  }
  if (redisplay) redisplay();
}

lstselectmachines::lstselectmachines(QWidget* parent) : ui::alistbox(parent) {
  setSelectionMode(QAbstractItemView::MultiSelection);
}

bool lstselectmachines::refreshitemlist(const std::string& datadir) {
  const auto rows = machine_choices(datadir);
  clear();
  if (!rows) return false;
  rows_ = *rows;
  for (const MachineChoice& r : rows_) addItem(QString::fromStdString(r.desc));
  return true;
}

std::vector<MachineChoice> lstselectmachines::selected() const {
  std::vector<MachineChoice> out;
  for (int k = 0; k < count(); ++k)
    if (item(k)->isSelected()) out.push_back(rows_.at(k));
  return out;
}

}  // namespace vy::editors
