/*
 * Turns configured table, column and procedure names into SQL text. A caller first tests a name
 * with plain_name, looks it up in the catalog's list, and passes the spelling found there to
 * quoted or call_text.
 */
#include "sql/names.h"

#include <cctype>

#include "platform/text/text.h"

namespace vy::sql {

bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '$' && c != '#' && c != '@' && c != '.') return false;
  return true;
}

std::string quoted(const Dialect& d, std::string_view name) {
  if (d.quote.empty()) return std::string(name);
  std::string out = d.quote;
  for (char c : name) {
    out += c;
    // Doubling applies to a one-character quote only: with a double quote, a"b becomes "a""b".
    if (d.quote.size() == 1 && c == d.quote[0]) out += c;
  }
  return out + d.quote;
}

bool unused(std::string_view name) {
  const std::string n = text::upper(text::trim(name));
  return n.empty() || n == "NONE";
}

std::optional<std::string> find_table(const std::vector<std::string>& tables, std::string_view name) {
  const std::string want = text::rtrim(name);
  for (const std::string& t : tables)
    if (text::rtrim(t) == want) return text::rtrim(t);
  return std::nullopt;
}

// The result points into the caller's vector, so it holds only while that vector lives unchanged.
const ColumnInfo* find_column(const std::vector<ColumnInfo>& columns, std::string_view name) {
  const std::string want = text::upper(text::trim(name));
  for (const ColumnInfo& c : columns)
    if (text::upper(text::trim(c.name)) == want) return &c;
  return nullptr;
}

// Leaving quotes aside, two arguments give {call p(?, ?)} or EXECUTE p ?, ?; none gives {call p}
// or EXECUTE p.
std::string call_text(const Dialect& d, std::string_view procedure, int arguments) {
  if (text::upper(d.dbms).find("SQL SERVER") != std::string::npos) {
    std::string out = "EXECUTE " + quoted(d, procedure);
    for (int i = 0; i < arguments; ++i) out += i ? ", ?" : " ?";
    return out;
  }
  std::string out = "{call " + quoted(d, procedure);
  if (arguments > 0) {
    out += "(";
    for (int i = 0; i < arguments; ++i) out += i ? ", ?" : "?";
    out += ")";
  }
  return out + "}";
}

}  // namespace vy::sql
