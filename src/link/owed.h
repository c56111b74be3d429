// What a controller is owed: the downloads and list resets still to go to it, one flag of its
// poll row each and one letter in its `poll` row's `pendsend`, so that a restart takes them up
// where a kill or a lost link left them. The status poll sends what is owed, in this order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "link/jobs.h"
#include "link/pollarray.h"

namespace vy::link {

struct OwedSend {
  char letter;
  bool PollRow::*flag;
  const char* job;             // the download or list reset that pays it
  std::vector<std::string> args;  // after the machine
};

// Every kind, in the order the status poll sends them.
const std::vector<OwedSend>& owed_sends();
// The letters of the flags set, in table order.
std::string owed_text(const PollRow& row);
// Sets the flags of the letters in `text`; others are left as they are.
void take_owed(PollRow& row, std::string_view text);

}  // namespace vy::link
