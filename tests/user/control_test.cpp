// The client side of the control channel against servers of the test's own making: it trusts no
// socket of another user and no reply without end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/display.h"
#include "tests/user/test_env.h"

namespace {

// A forked server on this process's runtime directory, under its own pid: it answers one request
// with `replyBytes` bytes, as user `uid` (changed after binding, before listening, which is when
// the socket takes its owner's credentials).
class FakeServer {
 public:
  FakeServer(std::size_t replyBytes, uid_t uid) {
    user_tests::RuntimeDir();
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      std::string path = wce::ControlSocketPath(::getpid());
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          (uid != ::getuid() && ::setresuid(uid, uid, uid) != 0) || ::listen(fd, 4) != 0) {
        ::_exit(1);
      }
      (void)!::write(ready[1], "r", 1);
      int client = ::accept(fd, nullptr, nullptr);
      char buffer[256];
      (void)!::recv(client, buffer, sizeof buffer, 0);
      std::string chunk(65536, 'x');
      chunk.back() = '\n';
      for (std::size_t sent = 0; sent < replyBytes;) {
        std::size_t part = std::min(chunk.size(), replyBytes - sent);
        ssize_t n = ::send(client, chunk.data() + chunk.size() - part, part, MSG_NOSIGNAL);
        if (n <= 0)
          break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
      ::unlink(path.c_str());
      ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    listening_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~FakeServer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::unlink(wce::ControlSocketPath(pid_).c_str());
  }
  pid_t pid() const { return pid_; }
  bool listening() const { return listening_; }

 private:
  pid_t pid_ = -1;
  bool listening_ = false;
};

TEST(ControlClient, RefusesOtherUsersAndEndlessReplies) {
  struct Case {
    const char* what;
    std::size_t replyBytes;
    uid_t uid;
    bool answered;
  };
  std::vector<Case> cases = {
      {"a short reply of this user", 100, ::getuid(), true},
      {"a reply past the size cap", 80u * 1024 * 1024, ::getuid(), false},
  };
  if (::geteuid() == 0) {
    cases.push_back({"another user's socket", 100, 65534, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.replyBytes, c.uid);
    ASSERT_TRUE(server.listening());
    std::string reply;
    EXPECT_EQ(wce::ControlCall(server.pid(), "list", reply, 10000), c.answered);
    if (c.answered) {
      EXPECT_EQ(reply.size(), c.replyBytes);
    }
  }
}

}  // namespace
