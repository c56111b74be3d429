// Tables made from a template's structure: the history files and the export queue.
//
// A new table is written under a name of its own and moved into place without replacing, so a
// reader never meets a half-made file and a file another engine made first is kept.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/table/dbf.h"

namespace vy::link {
class vycomm;
}

namespace vy::production {

// The fields of a template table of the data folder; nothing when it cannot be opened
// (message 706 shown).
std::optional<std::vector<table::FieldDef>> template_fields(link::vycomm& e, const std::string& name);

// Makes `path` with `fields` unless it exists; true when the file is there afterwards.
bool create_whole(const std::string& path, const std::vector<table::FieldDef>& fields);

}  // namespace vy::production
