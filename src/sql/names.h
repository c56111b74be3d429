// SQL names from the configuration: refused unless they are plain names, found in the data
// source's catalog at use, and written in the catalog's own spelling inside the driver's quote
// character. Values never go through here: they are bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql/odbc.h"

namespace vy::sql {

// Letters, digits, "_", "$", "#", "@" and ".", at most 128: nothing that could end a quoted
// name, open a comment or a second statement.
bool plain_name(std::string_view name);

// The name in the driver's quote character, embedded quotes doubled.
std::string quoted(const Dialect& d, std::string_view name);

// A configured name is "NONE" (not used) or blank.
bool unused(std::string_view name);

// The table as the catalog spells it: exactly, trailing blanks ignored.
std::optional<std::string> find_table(const std::vector<std::string>& tables, std::string_view name);
// A column as the catalog spells it: trimmed and without regard to case.
const ColumnInfo* find_column(const std::vector<ColumnInfo>& columns, std::string_view name);

// A procedure call with one marker per argument: `{call name(?)}`, or `EXECUTE name ?` where
// the data source is SQL Server.
std::string call_text(const Dialect& d, std::string_view procedure, int arguments);

}  // namespace vy::sql
