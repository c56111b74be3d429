// The local service between real processes: the two requests, the error numbers of a
// missing, silent or vanished server, the private folder, and peers of another user.
#include "platform/localservice/localservice.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/tempdir.h"

namespace vy::localservice {
namespace {

// Gives each test its own runtime folder and keeps account of the server processes it starts. The
// environment variable is set before any fork, so parent and children work out the same socket
// path.
class LocalService : public ::testing::Test {
 protected:
  LocalService() {
    ::chmod(run_.path().c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", run_.path().c_str(), 1);
  }
  // This body runs before the members are destroyed, so the servers are gone before `run_` removes
  // the folder they listen in.
  ~LocalService() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // A server in a child process; `ready` comes back once it listens.
  void serve_elsewhere(std::function<void(Server&)> body) {
    // The pipe is the starting signal: the parent's read blocks until the child has tried to open
    // its server, so a client cannot come too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    // The child ends in _exit whatever `body` does, so it never runs the rest of the test or the
    // fixture's destructor.
    if (pid == 0) {
      Server server;
      const char ok = server.open("VYCOMM", "DO", "3") ? '1' : '0';
      (void)!::write(ready[1], &ok, 1);
      if (ok == '1') body(server);
      ::_exit(0);
    }
    // Recorded before the checks below, so the child is killed at the end even when its server
    // could not open.
    children_.push_back(pid);
    char ok = '0';
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // Serves one conversation once a client waits.
  static void serve_next(Server& s, const Server::Handler& handler) {
    // The wait is bounded: if no client comes within five seconds, nothing is served and the call
    // returns.
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) == 1) s.serve(handler, 5000);
  }
  static Server::Handler echo() {
    // Both lambdas share this text, which outlives the call through the shared pointer. Each call
    // of echo makes a new one, so nothing carries over from one conversation to the next.
    auto last = std::make_shared<std::string>();
    return {[last](const std::string& t) {
              // A refused command leaves the stored text alone, which is why a request after "bad
              // one" still answers "good one".
              if (t.rfind("good", 0) != 0) return false;
              *last = t;
              return true;
            },
            [last](const std::string& item) { return item + "=" + *last; }};
  }

  test_support::TempDir run_{"vy-run"};
  std::vector<pid_t> children_;
};

TEST_F(LocalService, ExecuteThenRequestAnswersFromTheServerProcess) {
  serve_elsewhere([](Server& s) {
    for (;;) serve_next(s, echo());
  });
  int error = -1;
  auto conv = Conversation::open("VYCOMM", "DO", "3", 1000, error);
  ASSERT_TRUE(conv);
  EXPECT_EQ(error, kOk);
  EXPECT_EQ(conv->execute("good one"), kOk);
  EXPECT_EQ(conv->request("Return_Str", error), "Return_Str=good one");
  EXPECT_EQ(conv->execute("bad one"), kRequestFailure) << "a refused command";
  // A newline ends a message on the socket, so a command that contains one is refused as a bad
  // parameter.
  EXPECT_EQ(conv->execute("two\nlines"), kBadParameter);
  EXPECT_EQ(conv->request("Return_Str", error), "Return_Str=good one") << "the conversation goes on";
}

TEST_F(LocalService, NoServerIsNoSuchServiceAndAKilledServersSocketIsReplaced) {
  int error = 0;
  EXPECT_FALSE(Conversation::open("VYCOMM", "DO", "3", 200, error));
  EXPECT_EQ(error, kNoSuchService);

  // This server holds the name but answers nobody; being alive is enough to make the second open
  // fail.
  serve_elsewhere([](Server&) { ::pause(); });
  Server second;
  EXPECT_FALSE(second.open("VYCOMM", "DO", "3")) << "one server per name";
  ::kill(children_.back(), SIGKILL);
  ::waitpid(children_.back(), nullptr, 0);
  // The child is already reaped, and its number may be given to another process, so the destructor
  // must not signal it.
  children_.pop_back();
  EXPECT_FALSE(Conversation::open("VYCOMM", "DO", "3", 200, error));
  EXPECT_EQ(error, kNoSuchService) << "the socket file is left, nobody listens";
  // SIGKILL left the first server no chance to remove its socket file, so this open has to take
  // the place of a dead one.
  EXPECT_TRUE(second.open("VYCOMM", "DO", "3"));
}

TEST_F(LocalService, ASilentServerTimesOutAndAVanishingOneDied) {
  serve_elsewhere([](Server&) { ::pause(); });  // listens, never answers
  int error = 0;
  // Opening succeeds although the server never accepts: the kernel queues the connection on a
  // listening socket. The silence shows only at the first command.
  auto conv = Conversation::open("VYCOMM", "DO", "3", 200, error);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->execute("good"), kExecuteTimeout);
  EXPECT_EQ(conv->execute("good"), kNoConversation) << "a late answer never counts";

  ::kill(children_.back(), SIGKILL);
  ::waitpid(children_.back(), nullptr, 0);
  children_.pop_back();
  serve_elsewhere([](Server& s) {
    // The server exits inside the handler, once the command has arrived, so the client sees the
    // connection close rather than its 1000 ms run out. The second handler can stay empty because
    // no request is made.
    serve_next(s, {[](const std::string&) -> bool { ::_exit(0); }, {}});
  });
  auto again = Conversation::open("VYCOMM", "DO", "3", 1000, error);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->execute("good"), kServerDied);
}

TEST_F(LocalService, TheRuntimeFolderIsPrivateAndAnOpenOneIsRefused) {
  const std::string dir = runtime_folder();
  ASSERT_FALSE(dir.empty());
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  Server s;
  ASSERT_TRUE(s.open("VYCOMM", "DO", "0"));
  ASSERT_EQ(::stat(socket_path("VYCOMM", "DO", "0").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  s.close();
  ::chmod(dir.c_str(), 0755);
  // The folder's mode is checked again on each call, so a folder that was accepted a moment ago is
  // refused once others may enter it.
  EXPECT_EQ(runtime_folder(), "");
  EXPECT_FALSE(s.open("VYCOMM", "DO", "0"));
}

TEST_F(LocalService, AFailedOpenNamesTheSocketAndTheProcessThatHoldsIt) {
  serve_elsewhere([](Server&) { ::pause(); });
  Server second;
  ASSERT_FALSE(second.open("VYCOMM", "DO", "3"));
  const std::string why = why_not_served("VYCOMM", "DO", "3");
  // The forked server inherits the working folder as well as the name, so the parent can read both
  // from itself.
  const std::string cwd = std::filesystem::current_path().string();
  std::string name;
  std::getline(std::ifstream("/proc/self/comm"), name);  // the forked server keeps this name
  EXPECT_EQ(why, socket_path("VYCOMM", "DO", "3") + " is served by process " + std::to_string(children_.back()) +
                     " (" + name + ", in " + cwd + ")");

  ::chmod(runtime_folder().c_str(), 0755);
  // The server is still running, but the folder is now reported first.
  EXPECT_EQ(why_not_served("VYCOMM", "DO", "3"), "the folder " + run_.path() + "/corvane is not a private folder of this user");
}

// A process of another user: the folder keeps it out, and where the folder and socket are
// opened on purpose, the server still refuses the peer.
TEST_F(LocalService, AnotherUsersProcessCannotReachTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Server server;
  ASSERT_TRUE(server.open("VYCOMM", "DO", "0"));
  const std::string path = socket_path("VYCOMM", "DO", "0");
  int executed = 0;
  // The comma expression counts the call and then returns true. The server runs in this process,
  // so the count is visible to the final check.
  const Server::Handler handler{[&executed](const std::string&) { return ++executed, true; },
                                [](const std::string&) { return std::string("secret"); }};

  // The child's exit status: the client's error number, or with `raw` 0 when a bare
  // connection to the socket got no answer, 1 when it got one, 2 when it could not connect.
  auto as_nobody = [&](bool raw) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The group is changed first, because a process that has given up root may no longer change
      // it. Status 99 marks a failure here.
      if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(99);
      if (raw) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed and at most size - 1 bytes are copied, so the path keeps its
        // closing zero.
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
        (void)!::send(fd, "E vyComm.Force_Status_Timer\n", 28, MSG_NOSIGNAL);
        // A connection closed without an answer makes the read give 0 or fail, and the exit status
        // is then 0.
        char c;
        ::_exit(::read(fd, &c, 1) > 0 ? 1 : 0);
      }
      int error = 0;
      auto conv = Conversation::open("VYCOMM", "DO", "0", 1000, error);
      if (!conv) ::_exit(error);
      ::_exit(conv->execute("vyComm.Force_Status_Timer"));
    }
    return pid;
  };
  auto status_of = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches none of the expected results.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  // The private folder: neither the client nor a bare connection gets through.
  EXPECT_EQ(status_of(as_nobody(false)), kNoSuchService);
  EXPECT_EQ(status_of(as_nobody(true)), 2);

  // Folders and socket opened to everyone: the peer check closes the conversation unserved.
  for (const std::string& dir : {run_.path(), run_.path() + "/corvane"}) ::chmod(dir.c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  // The child must still be running while this process serves it: it blocks in its read until the
  // server closes the connection, so waiting for its status first would never end.
  const pid_t second = as_nobody(true);
  pollfd p{server.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  server.serve(handler, 1000);
  EXPECT_EQ(status_of(second), 0);
  EXPECT_EQ(executed, 0);
}

}  // namespace
}  // namespace vy::localservice
