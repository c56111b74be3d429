// The program-wide values of a run: folders, system name, version texts, the run-wide error
// state and the declared error flags. One object, created at start-up and passed to the parts
// of the frame that need it; nothing else of the frame keeps hidden state.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "frame/programstack.h"
#include "platform/clock/clock.h"

namespace vy::frame {

struct Program {
  std::string mcommandline;
  std::string progdir;  // both end with "/"
  std::string datadir;
  std::string mqelsysname = "CORVANE";
  std::string mqelphone;
  std::string mstdver = "UNKNOWN";
  std::string mstddate;
  std::string mcver = "Standard";
  std::string mvarver;
  std::string lcadd_dict;
  std::string identity;   // machine identity "HOST # user"
  std::string commgroup;  // "0" to "9"
  int paction = 0;
  bool ploadinglink = true;
  bool mspecrebuild = false;
  bool odbcinstalld = false;  // the suite's ODBC data sources are in place

  // Run-wide error state.
  int errcount = 0;
  std::string errretry;
  int glockcount = 0;
  bool mexitmaster = false;
  bool mdiskfull = false;
  bool mbuild_idx = false;
  int printtries = 0;
  bool exiting = false;  // the exit routine runs

  // Links met in the shared folders (frame/links.h): the paths told already (with what became
  // of them), and the texts not yet shown.
  std::set<std::string> links_told;
  std::vector<std::string> link_notes;

  ProgramStack stack;
  Clock* clock = &systemClock();

  // Error flags declared now, by name; the handler assigns only to these.
  std::map<std::string, int> flags;
  std::optional<int> flag(const std::string& name) const;
  bool set_flag(const std::string& name, int value);  // false when not declared

  // "CORVANE-COMM" or "CORVANE-COMM#3".
  std::string comm_label() const;
};

// Declares an error flag with its all-is-well value for the life of a scope.
class ErrorFlag {
 public:
  ErrorFlag(Program& program, std::string name, int initial);
  ~ErrorFlag();
  int value() const;
  ErrorFlag(const ErrorFlag&) = delete;
  ErrorFlag& operator=(const ErrorFlag&) = delete;

 private:
  Program& program_;
  std::string name_;
  std::optional<int> outer_;  // a flag of the same name declared further out
};

}  // namespace vy::frame
