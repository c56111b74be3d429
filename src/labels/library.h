// The label library in its two table forms: `defprint`, one row per message, which the
// communications program reads, and `lblprint`, one row per label with a column per message,
// which the label editor works on. `ver4labl` rewrites one form from the other.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "labels/defaults.h"

namespace vy::labels {

// "P" for the marking heads that place in pixels, else "I".
std::string unitsFlag(std::string_view printName);

// import true: fill lblprint from defprint; false: rewrite defprint from lblprint. The rows a
// rewrite replaces are blanked and marked deleted and reused first. After an export, defprint
// is packed when `mayPack` says nobody else can be using it and it opens exclusively.
void ver4labl(const std::string& lblprintPath, const std::string& defprintPath, bool import,
              const std::function<bool()>& mayPack = {});

// The defined defaults of controllers as `defprint` holds them (base "CONTROLLER"), read from
// the table at each call; names, tag types and selectors compare trimmed.
DefinedMessages controllerDefaults(const std::string& defprintPath);

}  // namespace vy::labels
