// Sign-on of the suite's programs in the shared table usertbl, and the shutdown notices of
// commmsg.
//
// A signed-on program holds the record lock of its own usertbl row for as long as it runs;
// the lock (an open-file-description lock of the table engine) vanishes with its holder, so
// a held row is the one proof that a program is alive. `UserUp` signs on when made and signs
// off when destroyed; `ok2continue` says whether the program may go on. Notices and refusals
// go through the prompt ("Notice" for 3501 and 3502, the start-up box for 3507 and 3508).
#pragma once

#include <optional>
#include <string>

#include "frame/program.h"
#include "platform/table/session.h"
#include "settings/settings.h"

namespace vy::frame {

// Kinds of program, by their usertbl letter: L main program, C communications, S shipping,
// P security, G snapshot, U nesting, T tracking, M station.
struct ProgramKind {
  char systype;
  const char* processname;
  const char* notice_suffix;  // after the system name, in notices
  bool comm_maintains;        // the maintenance program is the comm program (else the system)
};
// The kind of a letter; nothing for a letter that is no kind.
std::optional<ProgramKind> program_kind(char systype);

class UserUp {
 public:
  // Signs on unless `no_sign_on`.
  UserUp(Program& program, Settings& settings, table::Session& session, char systype, bool no_sign_on = false);
  ~UserUp();  // signs off
  UserUp(const UserUp&) = delete;
  UserUp& operator=(const UserUp&) = delete;

  // The whole sign-on (again, after a sleep or a rebuild); gives `ok2continue`.
  bool Init(bool no_sign_on = false);
  // Closes usertbl: the lock goes with it, the row stays.
  void closeusertbl();

  bool ok2continue() const { return ok2continue_; }
  const std::string& processname() const { return processname_; }
  std::string notice_name() const;       // the program as notices name it
  std::string maintenance_name() const;  // the program that runs the maintenance

 private:
  bool sign_on();
  bool open_commmsg();
  bool notice_stops_start();
  void clear_stale_rows();
  bool take_row();
  bool lock_own_row();
  bool refuse(int message);
  void sign_off();

  Program& p_;
  Settings& settings_;
  table::Session& session_;
  ProgramKind kind_;
  std::string processname_;
  bool ok2continue_ = true;
};

// True when another program holds the lock of the first usertbl row of `identity` (trimmed,
// any case) and, when given, `systype`. The test writes the row's `logged` with its own value
// under a short lock wait: 3 seconds without `attempts`, else that many tries (3 for 0 or
// less). The caller's own lock gives false; a failing test counts as held.
bool isuserlocked(table::Session& session, const std::string& identity, const std::string& systype = {},
                  std::optional<int> attempts = std::nullopt);

// True when no other program is signed on (and, unless `ignore_comm`, comm group 0 does not
// run). With `show_window` the user is asked whether to go on anyway, the purpose text
// ending the question. With `own_comm` a communications program signed on from this
// station counts as no other program, nor does a running comm group 0 alone (the caller
// pauses it through the local service); one signed on elsewhere still does.
bool AllUsersOff(Program& program, table::Session& session, bool show_window = false,
                 const std::string& purpose = {}, const std::string& systype = "L", bool ignore_comm = false,
                 bool own_comm = false);

// Deletes the running program's edit locks, its main-program notices and its halt rows.
// A communications program leaves "Vy-Comm" edit locks alone while another comm group runs
// (they may be that group's), and then deletes only the halt rows of its own group.
void Clear_Edit_Locks(Program& program, table::Session& session);
// The owner id of this program's edit locks: "VY-COMM", "MN-COMM" or the machine identity.
std::string edit_lock_owner(const Program& program);

// Makes this station the master station.
void SingleUsr(const Program& program, Settings& settings);

}  // namespace vy::frame
