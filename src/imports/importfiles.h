// The file handling of the imports: import file names matched without regard to case (with
// wildcards), renames that never replace a file, the test that a producer has finished a file,
// and the error folder where files that cannot be read are kept.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "frame/folder.h"
#include "frame/program.h"
#include "platform/expr/value.h"

namespace vy::imports {

// The folder of a name ("" when it has none) and its last component.
std::string folder_of(const std::string& name);
std::string name_of(const std::string& name);

// The data folder's file of the work table `name`: the duct (HVAC) build keeps its order rows
// in `imp_hord`, used under the name `imp_ord`.
std::string work_table_file(const frame::Program& p, const std::string& name);

// The files of `pattern`'s folder (the data folder when it names none) whose names match its
// last component, "*" and "?" allowed, without regard to case; sorted, full paths. A matching
// name that is a link is refused (told to the link watcher) and left where it is.
std::vector<std::string> matching_files(const std::string& pattern, const std::string& datadir);

// Moves `from` to `to` unless `to` exists: 0, or the errno of the failure (EEXIST when taken).
using frame::rename_noreplace;

// True when nobody is still writing the file: it holds no write lock of another process and
// its size and modification time have not changed for `settle` (measured against `now`).
bool is_stable(const std::string& path, std::chrono::milliseconds settle);

// Moves a file that could not be imported into the folder "ImportErrors" beside it, named by
// its original name and the time ("OrderIn.Del.20260310-080000"); the new path, or "" when
// the move failed (the file then stays where it is; so it does when that folder is a link).
std::string move_to_error_folder(const std::string& path, const std::string& original_name, DateTime now);
// A file taken under a temporary name as messages name it: "<original> (taken as <name>)".
std::string taken_as(const std::string& original, const std::string& temporary);

// The same for a file that is also imported: a copy goes there, whole or not at all.
std::string copy_to_error_folder(const std::string& path, const std::string& original_name, DateTime now);

// Reads a whole file, never through a link; false when it cannot be opened.
bool read_file(const std::string& path, std::string& text);
// A copy of `file` (read as read_file reads) under the name `to`; false when it failed.
bool copy_aside(const std::string& file, const std::string& to);

// The file's last bytes are `text` (read as read_file reads).
bool ends_with(const std::string& path, std::string_view text);
// The size of a file (of a link itself, never what it names), -1 when there is none.
long long file_size(const std::string& path);

}  // namespace vy::imports
