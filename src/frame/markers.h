// Marker files, comm groups and the system lock.
//
// A running program holds its marker with a whole-file open-file-description lock: a second
// create fails while the holder lives, and the lock dies with the holder (kill -9 included).
// A test for a running program creates the marker and closes it again at once. Stop.Run is
// the system lock, held the same way while one program maintains the tables.
#pragma once

#include <optional>
#include <string>

#include "platform/table/session.h"
#include "settings/settings.h"

namespace vy::frame {

// A held marker file. Move-only; closing releases the lock, the empty file stays.
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(int fd) : fd_(fd) {}
  HeldFile(HeldFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  HeldFile& operator=(HeldFile&& o) noexcept;
  ~HeldFile() { close(); }
  bool held() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool close();  // true when it was held and is now released

 private:
  int fd_ = -1;
};

// Creates (or opens) `name` in `dir` and takes its lock; nothing when another holder has it
// or the file cannot be made.
std::optional<HeldFile> create_held(const std::string& dir, const std::string& name);
// True when the marker could be created (and was released again): nobody holds it.
bool can_create(const std::string& dir, const std::string& name);

// "VYCOMM.RUN" for group 0 (or ""), "VYCOMM3.RUN" for group 3.
std::string instance_marker_name(const std::string& group);
bool VyComm_IsRunning(const std::string& datadir, const std::string& group = "0");
bool CORVANE_IsRunning(const std::string& datadir);
bool TRACKING_IsRunning(const std::string& datadir);

std::optional<HeldFile> StopRunOn(const std::string& datadir);
bool OkToRun(const std::string& datadir);
bool StopRunOff(HeldFile& lock);

// The stand-in for the engine window's handle that a live copy is known by: this process's
// id, its start time, the station (host) and the window title it shows
// ("4711:123456:ST1:CORVANE-COMM"). A process id alone could name a later, unrelated
// process; the start time cannot.
std::string live_token(const std::string& title);
// `chkforactivecopy`: the token names a process of this station still alive (same id and
// start time) whose executable's name holds `program` (letter case aside) and whose title
// is `title`.
bool chkforactivecopy(const std::string& title, const std::string& program, const std::string& token);

// The process's machine identity: host name, " # ", user name.
std::string machine_identity();
// Text before the first "#", upper-cased and trimmed (the whole text when it has none).
std::string station_part(const std::string& identity);

// Comm group of the station of `identity` from [User] of vywin.ini: "0", "1".."9" or "".
std::string get_vycomm_group(const Settings& settings, const std::string& identity);
std::string GetMasterUser(const Settings& settings);
// `VyComm_pc`: this station is the one vywin.ini names for `group` ("" is "0"): the master
// station for "0", the key "CommUser" and the digit otherwise.
bool VyComm_pc(const Settings& settings, const std::string& identity, const std::string& group = "0");
// False only when master and identity both hold "#" and name the same station.
bool multiusr(const Settings& settings, const std::string& identity);

// True when the field `commgroup` of the open table `alias` holds more than one distinct
// non-blank value (the plant runs more than one comm group). The table keeps its position.
bool chk4multi(table::Session& session, const std::string& alias = "tmppoll");

}  // namespace vy::frame
