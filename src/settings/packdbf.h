// The nightly housekeeping of the shared tables and temporary files (`packdbf`): orphan rows of
// items, bundles and punches go, the error table keeps its last 1000 rows once it has 2000,
// every dictionary table with deletion-marked rows is packed, the sent rows of the export
// queue are cleared, Error.txt gets a block when something was packed and is trimmed, and old
// temporary files, daily communication logs and saved import copies are deleted; the drawing
// conversion's log DXFConvert.txt is set aside as DXFConvert.old once it passes 1 MB.
//
// Every table is packed only once it is held exclusively; a table another program has open
// is passed over. Temporary files are purged only in the suite's own temporary folder.
#pragma once

#include <string>
#include <vector>

#include "platform/expr/value.h"
#include "platform/table/session.h"

namespace vy::settings {

// The program around the pack: its Error.txt writer, message boxes and progress window.
class PackHost {
 public:
  virtual ~PackHost() = default;
  virtual void appendLog(const std::vector<std::string>& lines) = 0;  // one block of Error.txt
  virtual void trimLog() = 0;                                          // packerrortxt
  // A numbered message box with its parameters (1223, 1214, 1224, 304).
  virtual void message(int number, const std::vector<std::string>& params) = 0;
  virtual void progressBegin(int /*title*/, const std::vector<std::string>& /*params*/, int /*total*/) {}
  virtual void progressStep(int /*number*/, const std::vector<std::string>& /*params*/) {}
  virtual void progressEnd() {}
  // A table left unpacked by a full disk (its copy already gone), with the error.
  virtual void diskFull(const std::string& /*error*/) {}
};

struct PackEnv {
  std::string dataDir;  // tables, Error.txt, vywin.ini and HISTORY; "" = current folder
  std::string tempDir;  // the suite's own temporary folder; "" = no temporary purge
  DateTime now;
  std::string programLine;  // first line of the log block; "" for none
  std::string versionLine;  // "STD Ver ..."
  std::string userId;       // machine name # user name
  table::Session* callerSession = nullptr;  // its tables are skipped; std_win there is closed
  PackHost* host = nullptr;                 // required
};

// False when the dictionary cannot be opened (nothing is packed or purged), else true.
bool packdbf(const PackEnv& env);

}  // namespace vy::settings
