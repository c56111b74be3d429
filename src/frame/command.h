// The command language of the control table and the local service: one command per text,
// parsed and checked against the fixed set of operations, never evaluated.
//
// Form: [VYCOMM.DDE_Result =] target.operation[(arg, ...)] with names in any case and blanks
// around "=", "(", "," and ")". The target is the self-reference word "THISFORM" in control
// rows and "VYCOMM" on the local service; an argument is a text in single or double quotes
// (no escapes), a number, or .T. / .F. Each operation has its channel and argument kinds;
// `execute_code` takes only the label-length assignment, and the coil label's layout file
// must be an existing table file inside the data or the temporary folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/expr/value.h"

namespace vy::frame {

enum class Channel { ControlTable, Service };

struct Command {
  std::string operation;  // as the set spells it: "exit_tmrStatus", "cmdprintcoil.click" ...
  std::vector<Value> args;
  bool assigns_result = false;  // "VYCOMM.DDE_Result =" came first (service only)
};

// The folders a layout file may lie in (each with or without a trailing "/").
struct CommandFolders {
  std::string datadir;
  std::string tempdir;
};

inline constexpr const char* kSelfWord = "THISFORM";

// The command, or nothing when the text is not one of the set for that channel.
std::optional<Command> parse_command(const std::string& text, Channel channel, const CommandFolders& folders);

// The number of `thisform.labellength = <number>`, or nothing for any other text.
std::optional<double> label_length_assignment(const std::string& text);

}  // namespace vy::frame
