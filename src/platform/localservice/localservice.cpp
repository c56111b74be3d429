/*
 * Carries one-line commands and requests between processes of one user over a Unix stream socket.
 * A Conversation connects, sends a line starting with E or R and waits, up to its timeout, for one
 * line back: A, N, or D with a text. Server::serve does the other half without waiting for
 * clients: it has to be called again and again, and a call accepts new clients, answers the
 * complete lines that have arrived and drops finished or idle conversations. Both sides derive the
 * socket's path from service, topic and group inside a folder private to the user.
 */
#include "platform/localservice/localservice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace vy::localservice {

namespace {

constexpr size_t kMaxLine = 64 * 1024;
// Conversations held at once; more clients wait in the listen queue until some end.
constexpr size_t kMaxConversations = 256;

using Steady = std::chrono::steady_clock;

// Never negative, because poll takes a negative time as waiting for ever.
int remaining_ms(Steady::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A folder of this user that nobody else may enter, made when missing.
bool private_folder(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link put there is refused even when it leads to
  // a proper folder.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0;
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  return true;
}

// One line into `line` (without its end) within the deadline: 1, 0 at the end of the
// stream (or when the other side is gone), -1 on time-out.
int read_line(int fd, std::string& pending, std::string& line, Steady::time_point deadline) {
  for (;;) {
    // Looks in pending before polling, so a line already received is returned even past the
    // deadline; bytes after its end stay for the next call.
    if (const size_t nl = pending.find('\n'); nl != std::string::npos) {
      line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return 1;
    }
    if (pending.size() > kMaxLine) return 0;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    // A signal restarts the wait with what is left of the deadline, not with the full time.
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return -1;
    if (ready < 0) return 0;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;
    pending.append(buf, static_cast<size_t>(n));
  }
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a vanished reader into an error return, where SIGPIPE would by default
    // end the process. The sockets are non-blocking, so a full send buffer also ends in false.
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool one_line(const std::string& text) {
  return text.size() <= kMaxLine && text.find_first_of("\r\n") == std::string::npos;
}

std::string runtime_folder_name() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return std::string(xdg) + "/corvane";
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-run-" + std::to_string(::geteuid());
}

// "4242 (vycomm, in /plant/data)": the process, its program name and its working folder.
std::string describe_process(pid_t pid) {
  std::string out = std::to_string(pid);
  const std::string proc = "/proc/" + std::to_string(pid);
  char name[256] = {};
  if (const int f = ::open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC); f >= 0) {
    const ssize_t n = ::read(f, name, sizeof name - 1);
    ::close(f);
    name[n > 0 ? n : 0] = '\0';
    name[std::strcspn(name, "\n")] = '\0';
  }
  char cwd[4096] = {};
  const ssize_t n = ::readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
  if (n > 0) cwd[n] = '\0';
  if (*name && n > 0) out += " (" + std::string(name) + ", in " + cwd + ")";
  else if (*name) out += " (" + std::string(name) + ")";
  return out;
}

}  // namespace

std::string runtime_folder() {
  const std::string dir = runtime_folder_name();
  return private_folder(dir) ? dir : std::string();
}

std::string socket_path(const std::string& service, const std::string& topic, const std::string& group) {
  const std::string dir = runtime_folder();
  if (dir.empty()) return {};
  // Service "stock", topic "main" and no group give stock-main-0, the same socket as group "0".
  return dir + "/" + service + "-" + topic + "-" + (group.empty() ? "0" : group);
}

bool Server::open(const std::string& service, const std::string& topic, const std::string& group) {
  close();
  const std::string path = socket_path(service, topic, group);
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return false;
  // A socket file nobody listens on any more is left over from a killed server.
  int err = kOk;
  if (Conversation::open(service, topic, group, 200, err)) return false;
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The mask applies during bind, so the socket file is closed to other users even before chmod
  // runs. It belongs to the whole process and is put back at once.
  const mode_t old = ::umask(077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::umask(old);
  if (!bound || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

void Server::close() {
  for (const Client& c : clients_) ::close(c.fd);
  clients_.clear();
  // Nothing is unlinked unless this object is listening, so closing an unopened server leaves
  // another's socket file alone.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
  fd_ = -1;
}

void Server::accept_waiting() {
  while (clients_.size() < kMaxConversations) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      // One client that gave up while queued must not keep the next from being accepted; any other
      // failure, such as an empty queue, ends the round.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
      ::close(c);
      continue;
    }
    clients_.push_back({c, static_cast<int>(peer.pid), {}, Steady::now()});
  }
}

bool Server::answer(Client& c, const Handler& handler) {
  for (;;) {
    char buf[4096];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) return false;
    c.pending.append(buf, static_cast<size_t>(n));
    if (c.pending.size() > kMaxLine + 1 && c.pending.find('\n') == std::string::npos) return false;
  }
  for (size_t nl; (nl = c.pending.find('\n')) != std::string::npos;) {
    const std::string line = c.pending.substr(0, nl);
    c.pending.erase(0, nl + 1);
    c.last = Steady::now();
    const std::string body = line.size() > 2 ? line.substr(2) : std::string();
    std::string reply;
    peer_ = c.pid;
    // With no execute handler a command is refused with N, while a request without a handler gets
    // an empty text.
    if (line.rfind("E ", 0) == 0 || line == "E")
      reply = handler.execute && handler.execute(body) ? "A\n" : "N\n";
    else if (line.rfind("R ", 0) == 0 || line == "R")
      reply = "D " + (handler.request ? handler.request(body) : std::string()) + "\n";
    else
      reply = "N\n";
    peer_ = 0;
    // A text of several lines would break the answer's line: only its first line goes.
    if (reply.find('\n') != reply.size() - 1) reply = reply.substr(0, reply.find_first_of("\r\n")) + "\n";
    // A client that does not take its answers is not waited for.
    if (!write_all(c.fd, reply)) return false;
  }
  // An unfinished line stays in pending until a later call brings its end, but may not grow past
  // the limit.
  return c.pending.size() <= kMaxLine;
}

void Server::serve(const Handler& handler, int idle_ms) {
  if (fd_ < 0) return;
  accept_waiting();
  // A command served here may close the server: the conversations are taken out first.
  std::vector<Client> open;
  open.swap(clients_);
  const auto idle = std::chrono::milliseconds(idle_ms);
  // Answering and closing happen inside the test, which runs once for each conversation. Idle time
  // counts from when the last line was taken up, so an idle_ms of 0 drops each conversation after
  // this one visit.
  std::erase_if(open, [&](Client& c) {
    const bool over = !answer(c, handler) || Steady::now() - c.last >= idle;
    if (over) ::close(c.fd);
    return over;
  });
  // close() could not see the conversations taken out above, so their descriptors are closed here.
  if (fd_ < 0) {
    for (const Client& c : open) ::close(c.fd);
    return;
  }
  // Added rather than assigned, so conversations that came in while handlers ran are kept.
  clients_.insert(clients_.end(), std::make_move_iterator(open.begin()), std::make_move_iterator(open.end()));
}

std::optional<Conversation> Conversation::open(const std::string& service, const std::string& topic,
                                               const std::string& group, int timeout_ms, int& error) {
  error = kNoSuchService;
  const std::string path = socket_path(service, topic, group);
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return error = kConnectFailure, std::nullopt;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    bool connected = false;
    if (e == EAGAIN || e == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int soerr = 0;
      socklen_t len = sizeof soerr;
      connected = ::poll(&p, 1, timeout_ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 &&
                  soerr == 0;
    }
    if (!connected) {
      ::close(fd);
      // ENOENT means no socket file, ECONNREFUSED a file nobody listens on; both count as no
      // server, other failures as a failed connection.
      error = e == ENOENT || e == ECONNREFUSED ? kNoSuchService : kConnectFailure;
      return std::nullopt;
    }
  }
  error = kOk;
  return Conversation(fd, timeout_ms);
}

Conversation::~Conversation() {
  if (fd_ >= 0) ::close(fd_);
}

// Sends one line and waits for one: kind R with body "total" goes out as "R total". The caller
// passes its own time-out code, so execute and request report different errors through the same
// path.
int Conversation::transact(char kind, const std::string& body, std::string& reply, int timeout_error) {
  if (fd_ < 0) return kNoConversation;
  // A line break in the body would reach the server as a second request, whose answer could be
  // taken for the next one's.
  if (!one_line(body)) return kBadParameter;
  if (!write_all(fd_, std::string(1, kind) + " " + body + "\n")) return kServerDied;
  std::string pending;
  const int got = read_line(fd_, pending, reply, Steady::now() + std::chrono::milliseconds(timeout_ms_));
  if (got == 1) return kOk;
  // A late answer must not pass for the next request's: the conversation ends here.
  ::close(fd_);
  fd_ = -1;
  return got == 0 ? kServerDied : timeout_error;
}

int Conversation::execute(const std::string& text) {
  std::string reply;
  const int e = transact('E', text, reply, kExecuteTimeout);
  if (e != kOk) return e;
  return reply == "A" ? kOk : kRequestFailure;
}

std::optional<std::string> Conversation::request(const std::string& item, int& error) {
  std::string reply;
  error = transact('R', item, reply, kRequestTimeout);
  if (error != kOk) return std::nullopt;
  // An empty text arrives as "D " and is returned as such; only another kind of answer, such as N,
  // is a failure.
  if (reply.rfind("D ", 0) != 0) return error = kRequestFailure, std::nullopt;
  return reply.substr(2);
}


// Retraces the steps of Server::open to put the cause in words, without removing or binding a
// socket. It starts from the bare folder name, since runtime_folder would return an empty string
// for the very folder to be reported.
std::string why_not_served(const std::string& service, const std::string& topic, const std::string& group) {
  const std::string dir = runtime_folder_name();
  if (!private_folder(dir)) return "the folder " + dir + " is not a private folder of this user";
  const std::string path = dir + "/" + service + "-" + topic + "-" + (group.empty() ? "0" : group);
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return "the socket path " + path + " is too long";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return path + ": " + std::strerror(errno);
  std::string reason;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ucred holder{};
    socklen_t len = sizeof holder;
    reason = path + " is served by another process";
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &holder, &len) == 0 && holder.pid > 0)
      reason = path + " is served by process " + describe_process(holder.pid);
  } else {
    // Saved first, because building the text may change errno.
    const int err = errno;
    reason = path + " could not be made (" + std::strerror(err) + ")";
  }
  ::close(fd);
  return reason;
}

}  // namespace vy::localservice
