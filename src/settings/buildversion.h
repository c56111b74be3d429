// The build's version values and the dictionary's version conditions over them: a row whose
// condition is false does not belong to this build (the duct build's fields, for one).
#pragma once

#include <optional>
#include <string>

namespace vy::settings {

// Seen by version conditions as MSTDVER, MCVER, MVARVER, MSTDDATE.
struct BuildVersion {
  std::string mstdver, mcver, mvarver, mstddate;
};

// True for an empty condition; nothing when the condition is no logical expression over the
// version values. The expression can read nothing else and change nothing.
std::optional<bool> version_condition(const std::string& condition, const BuildVersion& version);

}  // namespace vy::settings
