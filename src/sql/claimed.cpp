/*
 * Builds the keys that identify source rows and keeps them, with their record numbers, in a
 * tab-separated text file. key_columns chooses the columns, key_of takes a fetched row's values in
 * that order, and key_conditions turns them back into SQL, so names, types, sizes, scales and
 * values belong together by index. ClaimedRows loads the file on construction; reset, add and drop
 * change memory alone, and save must follow for the change to last. reset comes before add, since
 * a row whose width differs from the columns is skipped on loading.
 */
#include "sql/claimed.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/nolink/nolink.h"
#include "platform/text/text.h"
#include "sql/names.h"

namespace vy::sql {

namespace {

enum class Kind { Text, PaddedText, Number, Decimal, Day, None };

// How a column of this SQL type takes part in a key: floating numbers and time stamps do not
// come back through their text exactly, so they identify nothing.
Kind kind_of(int type) {
  switch (type) {
    case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR: return Kind::Text;
    case SQL_CHAR: case SQL_WCHAR: return Kind::PaddedText;
    case SQL_NUMERIC: case SQL_DECIMAL: return Kind::Decimal;
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT: return Kind::Number;
    case SQL_TYPE_DATE: case SQL_DATE: return Kind::Day;
    default: return Kind::None;
  }
}

// The key file's lines: tabs between values, "\N" for NULL, backslash escapes inside.
std::string escaped(const std::optional<std::string>& v) {
  // A real backslash is doubled below, so the text \N is written \\N and cannot be taken for NULL.
  if (!v) return "\\N";
  std::string out;
  for (char c : *v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Undoes `escaped` and the tabs of `joined`. It starts with one value, so an empty line gives one
// empty text, not an empty list.
std::vector<std::optional<std::string>> unescaped_line(const std::string& line) {
  std::vector<std::optional<std::string>> out(1, std::string());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      out.emplace_back(std::string());
    } else if (c == '\\' && i + 1 < line.size()) {
      const char n = line[++i];
      // \N turns the value into NULL, and anything up to the next tab is then dropped; an unknown
      // escape gives its own character, which also covers the doubled backslash.
      if (n == 'N') out.back().reset();
      else if (out.back()) *out.back() += n == 't' ? '\t' : n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else if (out.back()) {
      *out.back() += c;
    }
  }
  return out;
}

template <class T>
std::string joined(const std::vector<T>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += '\t';
    if constexpr (std::is_same_v<T, int>) out += std::to_string(items[i]);
    else out += escaped(items[i]);
  }
  return out;
}

Param param_of(int type, const std::string& v) {
  switch (kind_of(type)) {
    case Kind::PaddedText: return text::rtrim(v);
    case Kind::Number: return std::strtod(v.c_str(), nullptr);
    case Kind::Decimal: return text::trim(v);
    case Kind::Day: {
      int y = 0, m = 0, d = 0;
      // Text after the day is ignored, so 2024-03-05 00:00:00 gives 2024, 3 and 5; text without
      // three such numbers goes on unchanged.
      if (std::sscanf(v.c_str(), "%d-%d-%d", &y, &m, &d) == 3) return Date::fromYmd(y, m, d);
      return v;
    }
    default: return v;
  }
}

}  // namespace

// `status` must be spelled as in the catalog, since the comparison minds case. The plain_name test
// matches the one on loading, where a single failing name discards the whole file.
KeyColumns key_columns(const std::vector<ColumnInfo>& columns, const std::string& status) {
  KeyColumns k;
  for (const ColumnInfo& c : columns)
    if (c.name != status && kind_of(c.data_type) != Kind::None && plain_name(c.name)) {
      k.names.push_back(c.name);
      k.types.push_back(c.data_type);
      k.sizes.push_back(static_cast<int>(c.size));
      k.scales.push_back(c.decimals.value_or(0));
    }
  return k;
}

std::optional<KeyValues> key_of(const KeyColumns& k, const Rows& rows, size_t row) {
  KeyValues out;
  for (const std::string& name : k.names) {
    const int col = rows.column(name);
    if (col < 0) return std::nullopt;
    out.push_back(rows.rows[row][static_cast<size_t>(col)]);
  }
  return out;
}

std::string key_text(const KeyColumns& k, const KeyValues& v) {
  std::string out;
  for (size_t i = 0; i < k.names.size() && i < v.size(); ++i)
    if (v[i] && !text::trim(*v[i]).empty())
      out += (out.empty() ? "" : ", ") + text::upper(k.names[i]) + " '" + text::trim(*v[i]) + "'";
  return out;
}

// The text begins with AND, so it must follow another condition. Values are appended in the order
// of the question marks, none for a NULL, so parameters of earlier conditions must already be in
// `params`.
std::string key_conditions(const Dialect& d, const KeyColumns& k, const KeyValues& v, std::vector<Param>& params) {
  std::string out;
  for (size_t i = 0; i < k.names.size() && i < v.size(); ++i) {
    out += " AND " + quoted(d, k.names[i]);
    if (!v[i]) {
      out += " IS NULL";
      continue;
    }
    // Size 9, scale 3 and the value 12.500 give = CAST(? AS DECIMAL(9,3)) with the text 12.500;
    // without a known size the plain comparison is used.
    const bool decimal = kind_of(k.types[i]) == Kind::Decimal && i < k.sizes.size() && k.sizes[i] > 0;
    out += decimal ? " = CAST(? AS DECIMAL(" + std::to_string(k.sizes[i]) + "," + std::to_string(k.scales[i]) + "))"
                   : " = ?";
    params.push_back(decimal ? Param(text::trim(*v[i])) : param_of(k.types[i], *v[i]));
  }
  return out;
}

ClaimedRows::ClaimedRows(std::string path) : path_(std::move(path)) {
  std::string kept;
  nolink::read(path_, kept);
  std::istringstream in(kept);
  std::string names, types, sizes, scales;
  if (!std::getline(in, names) || !std::getline(in, types) || !std::getline(in, sizes) || !std::getline(in, scales))
    return;
  const auto numbers = [](const std::string& line) {
    std::vector<int> out;
    for (const auto& t : unescaped_line(line)) out.push_back(std::atoi(t.value_or("0").c_str()));
    return out;
  };
  for (const auto& n : unescaped_line(names)) columns_.names.push_back(n.value_or(""));
  columns_.types = numbers(types);
  columns_.sizes = numbers(sizes);
  columns_.scales = numbers(scales);
  const size_t n = columns_.names.size();
  // The four lists are read by one index, so lists of unequal length leave the object empty.
  const bool whole = columns_.types.size() == n && columns_.sizes.size() == n && columns_.scales.size() == n;
  if (!whole || !std::all_of(columns_.names.begin(), columns_.names.end(), [](const std::string& c) { return plain_name(c); })) {
    columns_ = {};
    return;
  }
  for (std::string line; std::getline(in, line);) {
    KeyValues v = unescaped_line(line);
    // A row is its record number and one value per column, so 3 columns need 4 values; other lines
    // are skipped and the rest still load.
    if (v.size() != columns_.names.size() + 1 || !v[0]) continue;
    const auto recno = static_cast<uint32_t>(std::strtoul(v[0]->c_str(), nullptr, 10));
    v.erase(v.begin());
    rows_.push_back({recno, std::move(v)});
  }
}

void ClaimedRows::reset(const KeyColumns& k) {
  columns_ = k;
  rows_.clear();
}

int ClaimedRows::save() const {
  std::ostringstream out;
  std::vector<std::optional<std::string>> names(columns_.names.begin(), columns_.names.end());
  out << joined(names) << '\n' << joined(columns_.types) << '\n' << joined(columns_.sizes) << '\n'
      << joined(columns_.scales) << '\n';
  for (const ClaimedRow& r : rows_) {
    KeyValues line{std::to_string(r.recno)};
    line.insert(line.end(), r.key.begin(), r.key.end());
    out << joined(line) << '\n';
  }
  return nolink::replace(path_, out.str());
}

void ClaimedRows::drop(const std::set<uint32_t>& recnos) {
  std::erase_if(rows_, [&](const ClaimedRow& r) { return recnos.count(r.recno) != 0; });
}

// columns_ stays as it was, so rows added later still belong to these columns.
void ClaimedRows::remove() {
  rows_.clear();
  nolink::remove(path_);
}

}  // namespace vy::sql
