// Emptying one list in a controller before a list download sends it afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "labels/controller.h"

namespace vy::labels {

// The clear command ("L", list letter, "X") for a list kind; nullopt for a kind not known.
// The lock list has its own letter from interface version 3.27.
std::optional<std::string> listClearCommand(std::string_view kind, double interfaceVersion = 0);

struct ListReply {
  enum Status { Ok, LinkFailure, Malformed };
  Status status = Ok;
  long elements = 0;
  long subElements = 0;
  char result = 0;  // 0 unless Ok
};

// One list command exchange: sends "L" + sub-command; a malformed reply (not 24 characters,
// counts not numeric) takes the controller off line.
ListReply list_command(ControllerLink& link, std::string_view subCommand);

// Repeats the clear until the list is empty, a failure persists, or ten sends were counted.
// "1" unknown kind or refused, "9" ten sends with elements left, "" after a failure or a
// malformed reply, else the controller's last result code.
std::string zap_list(ControllerLink& link, std::string_view kind, double interfaceVersion = 0);

}  // namespace vy::labels
