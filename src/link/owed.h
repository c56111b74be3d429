// What a controller is owed: the reset of its rows after a memory loss and the downloads and
// list resets still to go to it, one flag of its poll row each and one letter in its `poll`
// row's `pendsend`, so that a restart takes them up where a kill or a lost link left them.
// The status poll pays what is owed, in table order.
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
  const char* job;                // what pays it, given the machine and `args`
  std::vector<std::string> args;  // after the machine
  double from;                    // the lowest interface level the status poll pays it at
  bool list;                      // a list reset: it settles its own flag, and waits while memory is low
};

// Every kind, in the order the status poll pays them.
const std::vector<OwedSend>& owed_sends();
// The kind of `flag`; nullptr when nothing owes it.
const OwedSend* owed_send(bool PollRow::*flag);
// The letters of the flags set, in table order.
std::string owed_text(const PollRow& row);
// Sets the flags of the letters in `text`; others are left as they are.
void take_owed(PollRow& row, std::string_view text);

}  // namespace vy::link
