// Emptying one list in a controller before a list download sends it afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "labels/controller.h"

namespace vy::labels {

// The list letter of a list kind (compared without regard to case); nullopt for a kind not
// known. The lock list has its own letter from interface version 3.27.
std::optional<char> listLetter(std::string_view kind, double interfaceVersion = 0);
// The clear command (list letter, "X") for a list kind.
std::optional<std::string> listClearCommand(std::string_view kind, double interfaceVersion = 0);

struct ListReply {
  enum Status { Ok, LinkFailure, Malformed };
  Status status = Ok;
  long elements = 0;     // on the cursor's level
  long level = 0;        // the cursor's level, 0 at the top
  char backup = 0;       // passed on raw
  long subElements = 0;
  long index = 0;
  char result = 0;  // 0 unless Ok
  bool ok() const { return status == Ok; }
};

// One list command exchange: sends "L" + sub-command; a malformed reply (not 24 characters,
// a numeric field failing the reply field check) takes the controller off line.
ListReply list_command(ControllerLink& link, std::string_view subCommand);

// Repeats the clear until the list is empty, a failure persists, or ten sends were counted.
// "1" unknown kind or refused, "9" ten sends with elements left, "" after a failure or a
// malformed reply, else the controller's last result code.
std::string zap_list(ControllerLink& link, std::string_view kind, double interfaceVersion = 0);

}  // namespace vy::labels
