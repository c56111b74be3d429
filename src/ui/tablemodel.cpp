#include "ui/tablemodel.h"

#include <algorithm>

#include "platform/text/text.h"
#include "ui/persist.h"

namespace vy::ui {

AreaPosition position_of(const table::WorkArea& area) { return {area.rowId(), area.eof()}; }

void restore_position(table::WorkArea& area, const AreaPosition& p) {
  if (!p.eof && p.id != 0) {
    area.goRow(p.id);
    return;
  }
  area.goBottom();
  if (!area.eof()) area.skip(1);
}

QString cell_text(const Value& v) {
  if (v.isNull()) return {};
  if (v.isText()) return QString::fromStdString(text::rtrim(v.asText()));
  if (v.isNumeric()) return QString::number(v.asNumber(), 'g', 15);
  if (v.type() == 'L') return {};
  return QString::fromStdString(persisted_text(v, PersistKind::Plain));
}

tablemodel::tablemodel(table::Session& session, std::string alias, QObject* parent)
    : QAbstractTableModel(parent), session_(session), alias_(text::upper(alias)) {}

void tablemodel::setColumns(const std::vector<std::string>& sources) {
  beginResetModel();
  columns_.clear();
  for (const auto& s : sources) columns_.push_back({s, {}, {}});
  endResetModel();
}

void tablemodel::setHeader(int column, const QString& text) {
  columns_.at(static_cast<size_t>(column)).header = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void tablemodel::reload() {
  beginResetModel();
  ids_.clear();
  if (table::WorkArea* a = area()) {
    const AreaPosition here = position_of(*a);
    for (a->goTop(); !a->eof(); a->skip()) ids_.push_back(a->rowId());
    for (long id : a->modifiedRows())
      if (id < 0) ids_.push_back(id);
    restore_position(*a, here);
  }
  endResetModel();
}

int tablemodel::rowOf(long id) const {
  auto it = std::find(ids_.begin(), ids_.end(), id);
  return it == ids_.end() ? -1 : static_cast<int>(it - ids_.begin());
}

template <class F>
auto tablemodel::at(long id, F&& f) const {
  table::WorkArea& a = *area();
  const AreaPosition here = position_of(a);
  const bool move = here.eof || here.id != id;
  if (move) a.goRow(id);
  auto result = f(a);
  if (move) restore_position(a, here);
  return result;
}

Value tablemodel::value(int row, int column) const {
  if (!area() || row < 0 || row >= rowCount()) return Value();
  const Column& c = columns_.at(static_cast<size_t>(column));
  return at(idAt(row), [&](table::WorkArea& a) {
    if (c.compiled.empty()) c.compiled = expr::Expression::compile(c.source, a);
    return c.compiled.evaluate(a);
  });
}

int tablemodel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

int tablemodel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant tablemodel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !area()) return {};
  const long id = idAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return cell_text(value(index.row(), index.column()));
    case Qt::CheckStateRole: {
      const Value v = value(index.row(), index.column());
      if (v.type() != 'L') return {};
      return v.asLogical() ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::TextAlignmentRole:
      // Numbers line up on their last digit, as in every grid of the suite.
      if (value(index.row(), index.column()).isNumeric()) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::BackgroundRole:
    case Qt::ForegroundRole: {
      const ColourRule& rule = role == Qt::BackgroundRole ? background : foreground;
      if (!rule) return {};
      auto colour = at(id, [&](table::WorkArea& a) { return rule(a, id); });
      return colour ? QVariant(*colour) : QVariant();
    }
    default:
      return {};
  }
}

QVariant tablemodel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
    return QAbstractTableModel::headerData(section, o, role);
  return columns_[static_cast<size_t>(section)].header;
}

Qt::ItemFlags tablemodel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
}

}  // namespace vy::ui
