/*
 * Tells which programs and stations are active, from locked marker files, process data under /proc
 * and the [User] settings. Every marker test goes through create_held, whose HeldFile owns the
 * descriptor and with it the lock. Station comparisons go through station_part, so the user name
 * after "#" plays no part in them.
 */
#include "frame/markers.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "frame/folder.h"
#include "platform/nolink/nolink.h"
#include "platform/text/text.h"

namespace vy::frame {

namespace {

// The zeroed start and length make the lock cover the whole file. It belongs to the open file
// description, so a second open in the same process is refused too, and F_OFD_SETLK fails at once
// instead of waiting.
bool lock_whole(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Field 22 of /proc/<pid>/stat, the start time in clock ticks since boot; "" when gone.
std::string start_ticks(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  // The command name in parentheses may hold blanks: count fields after its closing one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  // Skips ") " to stand on field 3; each round then moves one blank further, so after 19 rounds
  // `at` is on field 22.
  size_t at = close + 2;
  for (int field = 3; field < 22 && at < stat.size(); ++field) {
    at = stat.find(' ', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return stat.substr(at, stat.find(' ', at) - at);
}

std::string host_name() {
  char host[256] = {};
  // The last byte of the zeroed buffer is held back, so a cut name still ends in a null.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  return host;
}

}  // namespace

std::string live_token(const std::string& title) {
  const std::string pid = std::to_string(::getpid());
  return pid + ":" + start_ticks(pid) + ":" + host_name() + ":" + title;
}

bool chkforactivecopy(const std::string& title, const std::string& program, const std::string& token) {
  // pid, start ticks and host, then the title (which may hold any character).
  std::vector<std::string> part;
  size_t at = 0;
  // Only the first three colons split, so a title such as "A:B" stays whole.
  for (int i = 0; i < 3; ++i) {
    const size_t colon = token.find(':', at);
    if (colon == std::string::npos) return false;
    part.push_back(token.substr(at, colon - at));
    at = colon + 1;
  }
  const std::string& pid = part[0];
  // A window of another station, which shares this user's settings, is no copy here.
  if (token.substr(at) != title || part[2] != host_name()) return false;
  // An empty start time must be refused here, because start_ticks also gives "" for a process that
  // is gone and the two would match.
  if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || part[1].empty()) return false;
  if (start_ticks(pid) != part[1]) return false;
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/" + pid + "/exe", ec).filename().string();
  return !ec && text::upper(exe).find(text::upper(program)) != std::string::npos;
}

HeldFile& HeldFile::operator=(HeldFile&& o) noexcept {
  // Without this test a self-move would close the descriptor it is meant to keep.
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

bool HeldFile::close() {
  if (fd_ < 0) return false;
  ::close(fd_);
  // Marks the file as released, so a later close or the destructor does nothing.
  fd_ = -1;
  return true;
}

std::optional<HeldFile> create_held(const std::string& dir, const std::string& name) {
  const std::string path = resolve(dir, name);
  // A link planted under a marker's name is never followed: the marker cannot be made.
  const int fd = nolink::open(path, O_RDWR | O_CREAT).release();
  if (fd < 0) return std::nullopt;
  // No HeldFile owns the descriptor yet, so a refused lock has to close it by hand.
  if (!lock_whole(fd)) {
    ::close(fd);
    return std::nullopt;
  }
  return HeldFile(fd);
}

bool can_create(const std::string& dir, const std::string& name) {
  // The temporary HeldFile dies at the end of this statement, which releases the lock again.
  return create_held(dir, name).has_value();
}

std::string instance_marker_name(const std::string& group) {
  std::string name = "VYCOMM" + group + ".RUN";
  // Drops the digit of group 0: "VYCOMM0.RUN" becomes "VYCOMM.RUN".
  name.erase(std::remove(name.begin(), name.end(), '0'), name.end());
  return name;
}

bool VyComm_IsRunning(const std::string& datadir, const std::string& group) {
  // A marker that cannot be made for any other reason also counts as running.
  return !can_create(datadir, instance_marker_name(group.empty() ? "0" : group));
}
bool CORVANE_IsRunning(const std::string& datadir) { return !can_create(datadir, "VYLINK.RUN"); }
bool TRACKING_IsRunning(const std::string& datadir) { return !can_create(datadir, "TRACKING.RUN"); }

std::optional<HeldFile> StopRunOn(const std::string& datadir) { return create_held(datadir, "Stop.Run"); }
bool OkToRun(const std::string& datadir) { return can_create(datadir, "Stop.Run"); }
bool StopRunOff(HeldFile& lock) { return lock.close(); }

std::string machine_identity() {
  std::string user;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) user = pw->pw_name;
  else if (const char* u = std::getenv("USER")) user = u;
  return host_name() + " # " + user;
}

std::string station_part(const std::string& identity) {
  return text::upper(text::trim(identity.substr(0, identity.find('#'))));
}

std::string GetMasterUser(const Settings& settings) {
  return settings.get("User", "Master", "", "ini");
}

std::string get_vycomm_group(const Settings& settings, const std::string& identity) {
  const std::string station = station_part(identity);
  // The master is tested first, so a station named both as master and under a CommUser key gets
  // "0".
  if (station == station_part(GetMasterUser(settings))) return "0";
  for (int g = 1; g <= 9; ++g) {
    const std::string key = "CommUser" + std::to_string(g);
    if (text::upper(text::trim(settings.get("User", key, "", "ini"))) == station) return std::to_string(g);
  }
  return "";
}

bool VyComm_pc(const Settings& settings, const std::string& identity, const std::string& group) {
  const std::string station = station_part(identity);
  if (group.empty() || group == "0") return station == station_part(GetMasterUser(settings));
  return text::upper(text::trim(settings.get("User", "CommUser" + group, "", "ini"))) == station;
}

bool multiusr(const Settings& settings, const std::string& identity) {
  const std::string master = GetMasterUser(settings);
  if (master.find('#') == std::string::npos || identity.find('#') == std::string::npos) return true;
  // "ST1 # ann" and "st1 # bob" are the same station, which gives false.
  return station_part(master) != station_part(identity);
}

bool chk4multi(table::Session& session, const std::string& alias) {
  table::WorkArea* wa = session.find(alias);
  if (!wa) return false;
  // Taken before the scan moves the table; end of file is kept apart because it is restored by
  // another route than a record number.
  const bool was_eof = wa->eof();
  const uint32_t at = wa->recno();
  std::set<std::string> groups;
  // Two distinct groups settle the answer, so the scan stops there.
  for (wa->goTop(); !wa->eof() && groups.size() < 2; wa->skip()) {
    const Value v = wa->field("commgroup");
    if (v.isNull()) continue;
    // Numbers lose their decimals, so a numeric 1 and the text "1" count as one group.
    std::string text = v.isText() ? v.asText() : std::to_string(static_cast<long long>(v.asNumber()));
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    if (!text.empty()) groups.insert(text);
  }
  // End of file is reached again by stepping past the last row; an empty table is already there
  // after goBottom.
  if (was_eof) {
    wa->goBottom();
    if (!wa->eof()) wa->skip();
  } else {
    wa->go(at);
  }
  return groups.size() > 1;
}

}  // namespace vy::frame
