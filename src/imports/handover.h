// `exporttocomm`: hands a table of rows (or a file, `handfiletocomm`) to the communications
// program as its next part or order import file. The rows are written to a buffer file in the
// data folder ("partin.buf", "orderin.buf") and given the import file's name by a rename that
// never replaces a file, so the import never sees a half-written file. A caller outside a running communications
// program pauses it through the control channel for the time of the hand-over.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "frame/program.h"
#include "platform/table/session.h"
#include "settings/settings.h"

namespace vy::imports {

struct HandOver {
  frame::Program& program;
  Settings& settings;
  table::Session& session;
  // Sends one control command to the communications program of the caller's comm group and
  // gives its answer; the control table's client when empty.
  std::function<std::string(const std::string& command)> control;
  // Inside the communications program: a warning for the engine's message list.
  std::function<void(const std::string& text)> warn;
  std::chrono::milliseconds wait{1000};  // after each rename try
};

// Results besides 0 (done) and the file-system error of the last rename try.
enum HandOverResult : int { kNoFolder = 9999, kPauseFailed = 9998, kResumeFailed = 9997, kUnreadable = 9996,
                             kCancelled = 9995 };

// kind "PARTIN" or "ORDERIN" (any case; another kind does nothing and gives 0); `source` is
// the table handed over; `inside` is set when the call runs in the communications program.
int exporttocomm(HandOver& h, const std::string& kind, table::WorkArea& source, const std::string& caller, bool inside);
// The same for a file a user chose, from outside the communications program: its bytes as they
// stand become the next import file (appended to one already waiting, when so answered), read
// there as a file dropped into the folder is. kUnreadable when the file cannot be read,
// kCancelled when the user kept the file already waiting.
int handfiletocomm(HandOver& h, const std::string& kind, const std::string& file);

}  // namespace vy::imports
