// The pattern and operation commands as exchanges with one controller through the engine's
// port object, with the standard time-out. A malformed pattern reply leaves the controller on
// line; a malformed operation reply takes it off line (closing a network port). The walks,
// the search and the writes repeat or verify after a failed exchange, and every loop ends when
// the controller goes off line or after orders::kExchangeCap exchanges without progress, so a
// controller that answers without moving cannot hold the engine's thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machinedata/controllerlink.h"
#include "machinedata/patterncmd.h"

namespace vy::link {
class vycomm;
}

namespace vy::machinedata {

class PatternLink : public ControllerLink {
 public:
  using ControllerLink::ControllerLink;

  // Single exchanges. A failed exchange gives the empty result and cleared outputs.
  PatternReply p_command(std::string_view sub, double level);
  OperationReply po_command(std::string_view sub);
  OperationRead pol_command(double level);

  // Walks to position `target` from `current` (kept by the caller between calls): one read
  // where it stands, steps otherwise. Target 0 gives "1" at once. Ends on "1", "2", "3", "A".
  PatternReply index_pattern(int target, double level, int& current);
  std::string index_operation(int target, int& current);

  // Searches pattern `number`: by `address` first from level 2.0 when one is stored, then from
  // the top by number, going on while the controller answers "9". `address` takes the
  // address of the pattern where the search stopped.
  PatternReply find_pattern(int number, double level, std::string& address);

  // Creates pattern `number` after the current one (status "P"). A lost reply is recovered by
  // reading the current pattern back, so the pattern is never made twice; a reply naming
  // another pattern sends the create again, at most kCreatePatternAttempts times, after which
  // the result is empty.
  PatternReply create_pattern(int number, double level);
  // Deletes the current pattern ("PD"); after a lost reply the read-back tells whether it went.
  std::string delete_pattern(int number);
  // Creates an operation after the current one; a lost reply is recovered by reading it back.
  std::string create_operation(const Operation& op, double level);
  // Deletes every operation of the current pattern.
  std::string delete_operations();

  // Gives the pattern area back: by the lock command while the controller is on line, else
  // one unlock frame all the same (the upload's rule), so that a link lost while reading does
  // not leave the operator locked out once it answers again.
  void unlock(double level);

 private:
  // The pattern command until a reply comes, the controller goes off line or the cap.
  PatternReply until_answered(std::string_view sub, double level);
};

constexpr int kCreatePatternAttempts = 11;

}  // namespace vy::machinedata
