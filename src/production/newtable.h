// Tables made from a template's structure: the history files and the export queue.
//
// A new table is written under a name of its own and moved into place without replacing, so a
// reader never meets a half-made file and a file another engine made first is kept; a file a
// creation cut off before its header was whole (no row is in it) is made again.
#pragma once

#include <functional>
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

// Makes `path` by `make` (given the name to write) unless a table is there; true when it is
// there afterwards. A full disk goes on to the error handler; another failure leaves it unmade.
bool create_whole(const std::string& path, const std::function<void(const std::string&)>& make);
// Makes `path` with `fields` the same way.
bool create_whole(const std::string& path, const std::vector<table::FieldDef>& fields);

}  // namespace vy::production
