// The downtime, scrap and employee lists of the controllers, rebuilt from the tables `delay`,
// `scrcode` and `employee`: lock, zap, one element a row (downtime and scrap codes of the
// controller's work group, else those of the empty work group), unlock. The INI section
// `Custom_Lists` can keep a list empty: it is filled only when its key is exactly "TRUE".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vy::link {
class vycomm;
}

namespace vy::lists {

enum class CodeList { Downtime, Scrap, Employee };

// "T" when every controller served got its list, else the text of the last failure. Without a
// machine, every controller of the comm group from interface level 2.0; `no_warning` silences
// the lock warning only.
std::string reset_code_list(link::vycomm& engine, CodeList list, std::optional<double> machine = std::nullopt,
                            bool no_warning = false);

// The list by its job name ("reset_downtime_codes" ...).
std::optional<CodeList> code_list_named(std::string_view job);

}  // namespace vy::lists
