// Queries over open work areas, in the manner of SELECT-SQL: one table or inner, left and
// semi joins of several, a condition with bound values, distinct, group by with COUNT, SUM, MIN
// and MAX, and order by. The result is a list of rows, a temporary table (cursor) the caller
// walks like any table, a new table file, or rows appended to another table (insert-select).
//
// Conditions and column expressions are xBase expression texts; bound values are seen by them
// as memory variables (before the session's own), so a value never becomes part of a text. Sources are read straight
// from their files, in blocks: the area's order, filter and record pointer are neither used nor moved,
// and deleted rows are left out when the session hides them.
//
// The plan: the terms of WHERE and ON (their top-level AND chain) are checked as soon as their
// tables are bound, a table's own terms as its rows are read; a term "expression op value"
// whose expression is a tag's key (no FOR, not UNIQUE) is served by a seek and a walk of that
// tag; an equality between a joined table and the earlier ones pairs rows through a hash. A cursor may be the source of a
// later query, also one that replaces it under the same alias.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/table/session.h"

namespace vy::table {

enum class Aggregate { None, Count, Sum, Min, Max };

struct Column {
  std::string expr;  // over the sources; for COUNT(*) empty
  std::string name;  // result name; "" = the field's own name, or EXP_n for an expression
  Aggregate agg = Aggregate::None;
  std::optional<FieldDef> def;  // result layout when the one worked out does not do
};
inline Column col(std::string expr, std::string name = {}) { return {std::move(expr), std::move(name)}; }
inline Column countOf(std::string name, std::string expr = {}) {
  return {std::move(expr), std::move(name), Aggregate::Count};
}
inline Column sumOf(std::string expr, std::string name) { return {std::move(expr), std::move(name), Aggregate::Sum}; }
inline Column minOf(std::string expr, std::string name) { return {std::move(expr), std::move(name), Aggregate::Min}; }
inline Column maxOf(std::string expr, std::string name) { return {std::move(expr), std::move(name), Aggregate::Max}; }

struct Join {
  enum Kind { Inner, Left, Exists, NotExists };  // the last two filter and add no columns
  Kind kind = Inner;
  std::string alias;  // an open work area
  std::string on;     // condition over this and the earlier sources
  // An equality the join needs besides `on`, for speed: `outerKey` over the earlier sources
  // must equal (==, exactly; nulls never match) `innerKey` over this one.
  std::string outerKey, innerKey;
};

struct OrderKey {
  std::string column;  // a result column name
  bool descending = false;
};

struct Query {
  std::string from;                     // alias of an open work area
  std::vector<Join> joins;
  std::vector<Column> columns;          // empty: every field of the sources (SELECT *)
  std::string where;
  std::map<std::string, Value> params;  // bound values, by name
  bool distinct = false;
  std::vector<std::string> groupBy;     // result column names; other plain columns take the group's first row
  std::vector<OrderKey> orderBy;        // without it rows keep the order they were first met
  // Without a plan: every condition whole where it is written, every row of every table read
  // and paired. The planned run (the default) gives the same rows in the same order.
  bool plain = false;
};

struct QueryResult {
  std::vector<FieldDef> fields;
  std::vector<std::vector<Value>> rows;
};

// Runs the query. Throws the expression errors of its texts (10, 12, 9), 52 for an alias not
// open, 1806 for an unknown or ambiguous result column.
QueryResult select(Session& session, const Query& query);
// INTO CURSOR: replaces a cursor of that alias (a table under it gives 24), selects the new
// cursor at its first row.
WorkArea& selectIntoCursor(Session& session, const Query& query, const std::string& alias);
// INTO TABLE: writes a new table file (replacing one of that name), opens it and selects it.
WorkArea& selectIntoTable(Session& session, const Query& query, const std::string& path);
// INSERT INTO target SELECT: appends the rows by result column name to fields of the same
// name; the others stay blank. Returns the number of rows appended.
uint32_t insertSelect(Session& session, WorkArea& target, const Query& query);

}  // namespace vy::table
