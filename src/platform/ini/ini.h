// INI files with the semantics of the Windows profile functions.
//
// Sections and keys match without regard to case (first match wins); values are read trimmed,
// with one pair of surrounding double quotes removed. A write changes or adds one line and keeps
// every other line, comment and unparsable line as it stands, and the file's line ending. Files
// are replaced atomically (temporary file in the same folder, fsync, rename) under a lock file,
// so a crash never leaves half a file and two writers never lose each other's change. A file
// name resolves in its folder without regard to case. A missing or unreadable file reads as
// empty; a file that exists but cannot be read is never replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vy::ini {

// The existing file whose name matches `path`'s last component without regard to case, or
// `path` itself when there is none.
std::string resolve(const std::string& path);

// The value of `key` in `section`, or nullopt when the file, section or key is missing.
std::optional<std::string> read(const std::string& path, std::string_view section,
                                std::string_view key);

// Writes `key`=`value` into `section`, adding the section or key when missing. False when the
// file cannot be read or replaced, or when a name or value would break the line structure
// (line breaks, a key holding "=", a section holding "]", blanks around either name); errno
// then says why (EINVAL for a name or value refused, EIO for a file that cannot be read).
bool write(const std::string& path, std::string_view section, std::string_view key,
           std::string_view value);

// Adds an empty section when none matches; true when it exists afterwards, else false with
// errno as write's.
bool addSection(const std::string& path, std::string_view section);

// Section names in file order; the lines "key=value" of the first matching section.
std::vector<std::string> sectionNames(const std::string& path);
std::vector<std::string> sectionLines(const std::string& path, std::string_view section);

// True when the file exists and can be read (or does not exist: nothing to lose).
bool readable(const std::string& path);

// Case-insensitive text equality, shared with the settings store.
bool iequals(std::string_view a, std::string_view b);

}  // namespace vy::ini
