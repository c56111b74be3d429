// The pick lists of the setup and tool libraries a controller may ask for (tables `setup` and
// `tools`: rows with a library number and name), and the download of the library an operator
// picks from such a list or from the custom menu. A library made for another model or major
// version is left out of the list, and the controller's warning says so.
#pragma once

#include <optional>
#include <string>

namespace vy::link {
class vycomm;
}

namespace vy::lists {

enum class LibraryList { Setups, Tools };

// "T" when every controller served got its list, else the text of the last failure. Without
// a machine, every on-line controller of the comm group from interface level 2.03.
std::string reset_library_list(link::vycomm& engine, LibraryList list, std::optional<double> machine = std::nullopt,
                               bool no_warning = false);

// A list-selection record: reason "C" (or empty) a custom-menu element standing for
// libraries (`Lib_ID`), "P" a setup library and "T" a tool library (`Auto_ID`); any other
// reason sends nothing. Each library found is downloaded and the outcome shown on the
// controller and in the message list.
void process_type8(link::vycomm& engine, const std::string& reason, double list_id, double machine);

}  // namespace vy::lists
