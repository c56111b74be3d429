// An item model over one work area of a table session: the rows the area shows in its present
// order and filter, then the rows appended in its buffer. The model holds only row ids; every
// value is read from the table (buffered values included) when asked for, and reading leaves
// the area's record pointer where it was.
//
// A column shows its control source: a field, alias.field, or a calculated expression. Colour
// rules run with the area on the row being drawn.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/expr/expression.h"
#include "platform/table/session.h"

namespace vy::ui {

class tablemodel : public QAbstractTableModel {
 public:
  tablemodel(table::Session& session, std::string alias, QObject* parent = nullptr);

  table::Session& session() const { return session_; }
  const std::string& alias() const { return alias_; }
  // The work area, or nullptr when the alias is not open.
  table::WorkArea* area() const { return session_.find(alias_); }

  void setColumns(const std::vector<std::string>& sources);
  const std::string& source(int column) const { return columns_.at(static_cast<size_t>(column)).source; }
  void setHeader(int column, const QString& text);

  // Re-reads the row list after a change of order, filter or rows.
  void reload();
  int rowOf(long id) const;  // -1 when the row is not shown
  long idAt(int row) const { return ids_.at(static_cast<size_t>(row)); }
  const std::vector<long>& ids() const { return ids_; }

  // The column's value on the row, the area left where it was.
  Value value(int row, int column) const;

  using ColourRule = std::function<std::optional<QColor>(table::WorkArea&, long id)>;
  ColourRule background, foreground;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Column {
    std::string source;
    mutable expr::Expression compiled;
    QString header;
  };
  // Runs f with the area on row id, then puts the area back.
  template <class F>
  auto at(long id, F&& f) const;

  table::Session& session_;
  std::string alias_;
  std::vector<Column> columns_;
  std::vector<long> ids_;
};

// Where a work area stands, to be put back after a walk.
struct AreaPosition {
  long id = 0;
  bool eof = true;
};
AreaPosition position_of(const table::WorkArea& area);
void restore_position(table::WorkArea& area, const AreaPosition& p);

// A value shown as text in a cell.
QString cell_text(const Value& v);

}  // namespace vy::ui
