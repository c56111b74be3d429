// File names in the data folder resolve without regard to case: an existing file is found
// under whatever case it has; a new one is made under the name as given.
#pragma once

#include <string>

namespace vy::frame {

// `dir` + the name of an existing entry matching `name` case-insensitively, else `dir` + `name`;
// an empty `dir` is the current folder (the name stays relative).
std::string resolve(const std::string& dir, const std::string& name);
bool file_exists(const std::string& dir, const std::string& name);
// `path` with a trailing "/".
std::string with_slash(std::string path);

}  // namespace vy::frame
