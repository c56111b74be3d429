// A local service in place of DDE: one Unix-domain socket per service, topic and comm group
// in the user's own runtime folder (mode 0700), reachable only by processes of the same user
// (the folder's mode, the socket's mode and the peer's user id are all checked).
//
// A conversation is one connection. It carries DDE's two requests as lines: "E <text>"
// executes a command text (answered "A" accepted or "N" refused) and "R <item>" requests an
// item (answered "D <text>"). The server holds many conversations and answers, on the
// caller's thread, only what has come in full, never waiting for a client: the program that
// serves is never held by one. Client failures are DDE error numbers (`Error`), never
// exceptions.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vy::localservice {

// The DDE error numbers the client reports.
enum Error {
  kOk = 0,
  kRequestTimeout = 9,
  kNoConversation = 10,
  kExecuteTimeout = 12,
  kBadParameter = 13,
  kNoSuchService = 4,
  kConnectFailure = 16,
  kRequestFailure = 17,
  kServerDied = 21,
};

// The user's runtime folder for the services: $XDG_RUNTIME_DIR/corvane, else
// $TMPDIR/corvane-run-<uid>; made 0700 when missing. "" when it is not a folder of this user
// closed to others.
std::string runtime_folder();
// The socket path of a service, topic and comm group ("" is "0").
std::string socket_path(const std::string& service, const std::string& topic, const std::string& group);

class Server {
 public:
  struct Handler {
    std::function<bool(const std::string& text)> execute;        // false: refused
    std::function<std::string(const std::string& item)> request;
  };
  Server() = default;
  ~Server() { close(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on the service's socket, replacing a stale one; false when it cannot (another
  // server of the same name answers, or the folder is not safe).
  bool open(const std::string& service, const std::string& topic, const std::string& group);
  void close();
  int fd() const { return fd_; }  // readable when a client waits
  // Takes the waiting clients and answers every request that has come in full, without
  // waiting for more. A conversation closes when its client closes it, sends a line beyond
  // the limit, or sends no request for `idle_ms`; a peer of another user is closed at once.
  void serve(const Handler& handler, int idle_ms = 1000);
  // Conversations open now: while there are any, the caller calls serve() again soon.
  size_t conversations() const { return clients_.size(); }
  // The process on the other end of the conversation whose request is being answered (inside
  // a handler), 0 outside one.
  int peer() const { return peer_; }

 private:
  struct Client {
    int fd = -1;
    int pid = 0;
    std::string pending;
    std::chrono::steady_clock::time_point last;  // its connection or its last request
  };
  void accept_waiting();
  // Answers the client's complete requests; false when the conversation is over.
  bool answer(Client& c, const Handler& handler);

  int fd_ = -1;
  std::string path_;
  std::vector<Client> clients_;
  int peer_ = 0;
};

// Why `Server::open` of that name fails, for a person: the socket path with the reason, and
// the process that serves the name when one does ("/run/.../VYCOMM-DO-0 is served by process
// 4242 (vycomm, in /plant/data)").
std::string why_not_served(const std::string& service, const std::string& topic, const std::string& group);

class Conversation {
 public:
  // Opens a conversation; `error` gets kNoSuchService when nobody serves that name and
  // kConnectFailure when the service cannot be reached.
  static std::optional<Conversation> open(const std::string& service, const std::string& topic,
                                          const std::string& group, int timeout_ms, int& error);
  Conversation(Conversation&& o) noexcept : fd_(o.fd_), timeout_ms_(o.timeout_ms_) { o.fd_ = -1; }
  Conversation& operator=(Conversation&&) = delete;
  ~Conversation();

  int execute(const std::string& text);  // kOk when accepted
  // The item's text; `error` says why there is none.
  std::optional<std::string> request(const std::string& item, int& error);

 private:
  Conversation(int fd, int timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}
  int transact(char kind, const std::string& body, std::string& reply, int timeout_error);

  int fd_ = -1;
  int timeout_ms_;
};

}  // namespace vy::localservice
