// The data dictionary as reviewable text, and the dictionary table (std_win) made from it.
//
// One row a line, columns separated by "|": table | entry type | field | type | width |
// decimals | tag | key | filter | condition. Trailing columns may be left off; blanks around
// a column are dropped; lines starting with "#" and blank lines are comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/table/dbf.h"
#include "settings/buildversion.h"

namespace vy::settings {

struct DictEntry {
  std::string table, entry, field;
  char type = ' ';
  int width = 0, decimals = 0;
  std::string tag, key, filter, condition;
  int line = 0;  // of the text, for messages
};

// Throws std::invalid_argument naming the line for a row that cannot be a dictionary row.
std::vector<DictEntry> parseDictionaryText(std::string_view text);

// The fields of the dictionary table itself.
std::vector<table::FieldDef> dictionaryStructure();

// Writes the rows as a new dictionary table at `path` (replacing one that is there); a row whose
// version condition is false for `version` is marked edeleted (an unevaluable one is kept).
void writeDictionary(const std::string& path, const std::vector<DictEntry>& rows, const BuildVersion& version = {});

}  // namespace vy::settings
