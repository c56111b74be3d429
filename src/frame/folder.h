// File names in the data folder resolve without regard to case: an existing file is found
// under whatever case it has; a new one is made under the name as given.
#pragma once

#include <string>

namespace vy::frame {

// `dir` + the name of an existing entry matching `name` case-insensitively, else `dir` + `name`;
// an empty `dir` is the current folder (the name stays relative).
std::string resolve(const std::string& dir, const std::string& name);
bool file_exists(const std::string& dir, const std::string& name);
// Renames `from` to `to` unless `to` exists: 0, or the system error number (EEXIST then).
int rename_noreplace(const std::string& from, const std::string& to);
// `path` with a trailing "/".
std::string with_slash(std::string path);

}  // namespace vy::frame
