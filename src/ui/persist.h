// Texts under which controls remember their values per user.
//
// A control with `savesettings` writes its value as text when it is destroyed and reads it
// back when it starts: numbers as whole numbers right-aligned in 10 characters, logicals as
// "True"/"False", dates as mm/dd/yyyy; a check box writes its three states by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/expr/value.h"

namespace vy::ui {

enum class PersistKind {
  Plain,     // spinner, option group, combo box, text box
  CheckBox,  // numeric values by the names "False", "True", "Mixed"
};

std::string persisted_text(const Value& value, PersistKind kind);

// The value read back for a control whose designed value is `designed` (which gives the
// type); nullopt when the text leaves the designed value as it is.
std::optional<Value> persisted_value(std::string_view text, const Value& designed,
                                     PersistKind kind);

}  // namespace vy::ui
