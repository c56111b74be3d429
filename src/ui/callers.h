// What windows learn from the program stack (innermost first): who opened a box
// (`getcallingprogram`) and which program's title goes in front of a caption
// (`getformcaption`).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vy::ui {

// The nearest routine that is not `getcallingprogram` and does not contain `asking`, with
// ":NOSETFOCUS" appended while an error handler or a When or Valid event runs.
std::string getcallingprogram(const std::vector<std::string>& innermost_first,
                              std::string_view asking);

// `translated` with the running program's title in front ("CORVANE-COMM Warning").
std::string getformcaption(const std::string& translated,
                           const std::vector<std::string>& innermost_first,
                           std::string_view sysname);

// A window's own event `own_event` ("PROCESSINGMESSAGE.INIT") was invoked by a method of an
// object: the nearest other routine has a point in its name.
bool called_from_method(const std::vector<std::string>& innermost_first,
                        std::string_view own_event);

}  // namespace vy::ui
