// The default print messages a controller keeps (order and item bundle tags and part marks):
// the "H" commands that set, clear or restore them, and the run that brings one controller in
// line with the label library after a memory loss.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "labels/controller.h"

namespace vy::labels {

// "Delete" or "Default"; "Bundle" or "Part"; "All", "Order" or "Item" (any case). Returns the
// controller's result code, " " for a malformed reply, "" for bad arguments or a lost link.
std::string reset_default_print(ControllerLink& link, std::string_view what, std::string_view kind,
                                std::string_view onWhat);

// Sends a message in chunks of 50 ("C" first, "A" after); the product-code macro is settled by
// the controller's interface level first.
std::string set_default_print(ControllerLink& link, std::string_view kind, std::string_view onWhat,
                              std::string_view message, double interfaceLevel);

// The controller's row as the run reads it.
struct PrintController {
  bool active = false;
  std::string memoryPercent;  // free memory, as the controller reported it
  double interfaceLevel = 0;
  std::string model;
  int printOptions = 0;
  std::string orderBundle, itemBundle, orderPart, itemPart;  // library names
};

// A defined default: the library row of base "CONTROLLER" with that name, tag type and selector.
struct DefinedMessage {
  std::string message;
  bool oneItem = false;
};
using DefinedMessages =
    std::function<std::optional<DefinedMessage>(const std::string& name, const std::string& tagType,
                                                 const std::string& selector)>;

struct PrintDefaultsOutcome {
  int messageNumber = 0;  // 0: nothing to show; else shown with `parameter`
  std::string parameter;
  bool clearFlag = false;  // the run succeeded: nothing is left to send
};

// `controller` is nullopt when no poll row has the machine number.
PrintDefaultsOutcome reset_controller_print_defaults(ControllerLink& link, const std::optional<PrintController>& controller,
                                                     const std::string& machine, const DefinedMessages& library,
                                                     bool memoryReset);

}  // namespace vy::labels
