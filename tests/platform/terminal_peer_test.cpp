// Who is at the other end of a loopback connection, found from the kernel's
// tables. The peers are children of this test (forked, so they run this
// same executable unless they exec another), each with its standard input
// on a pseudo-terminal or on /dev/null, holding their connection until
// told to let go.
#include "platform/terminal_peer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kThisProgram = {"/proc/self/exe"};

enum class PeerInput { kTerminal, kNull };
enum class PeerShape {
  kAlone,             // the child holds the connection
  kSharedWithNull,    // and a grandchild with /dev/null as input holds it too
  kOtherProgram,      // the child execs another program that keeps it
  kGone,              // the child has ended before the check
};

// A loopback listener of the family, or invalid when this machine has none.
struct PeerListener {
  platform::Socket socket;
  std::uint16_t port = 0;
};
PeerListener ListenOn(platform::ListenAddress family) {
  PeerListener listener;
  int error = 0;
  listener.socket = platform::BindListener(0, family, &error);
  if (!listener.socket.Valid() || !platform::Listen(listener.socket, &error)) return PeerListener{};
  listener.port = platform::LocalPort(listener.socket);
  // accept() heeds the receive time-out: a child that never connects
  // fails the test instead of hanging it.
  platform::SetReceiveTimeout(listener.socket, 20000);
  return listener;
}

// A forked peer; ended and reaped when the object dies.
class ForkedPeer {
 public:
  ForkedPeer(bool v6, std::uint16_t port, PeerInput input, PeerShape shape) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    master_ = master;
    const std::string slave = ptsname(master);
    // control: closed by this test to let the peer go. ready: a byte once
    // the peer is as the case wants it, or its end (an exec closes it).
    int control[2], ready[2];
    if (pipe2(control, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) return;
    sockaddr_storage address{};
    socklen_t length;
    if (v6) {
      auto* a6 = reinterpret_cast<sockaddr_in6*>(&address);
      a6->sin6_family = AF_INET6;
      a6->sin6_addr = in6addr_loopback;
      a6->sin6_port = htons(port);
      length = sizeof *a6;
    } else {
      auto* a4 = reinterpret_cast<sockaddr_in*>(&address);
      a4->sin_family = AF_INET;
      a4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a4->sin_port = htons(port);
      length = sizeof *a4;
    }
    const char* inputPath = input == PeerInput::kTerminal ? slave.c_str() : "/dev/null";
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here on.
      close(control[1]);
      close(ready[0]);
      setsid();
      const int in = open(inputPath, O_RDWR | O_NOCTTY);
      if (in < 0 || dup2(in, 0) < 0) _exit(120);
      const int fd = socket(address.ss_family, SOCK_STREAM, 0);  // kept across an exec
      if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(121);
      if (shape == PeerShape::kGone) _exit(0);
      if (shape == PeerShape::kOtherProgram) {
        char sleepPath[] = "/bin/sleep", seconds[] = "120";
        char* const argv[] = {sleepPath, seconds, nullptr};
        execv(sleepPath, argv);
        _exit(122);
      }
      char byte = 'r';
      if (shape == PeerShape::kSharedWithNull) {
        if (fork() == 0) {
          const int null = open("/dev/null", O_RDONLY);
          dup2(null, 0);
          (void)!write(ready[1], &byte, 1);
        }
      } else {
        (void)!write(ready[1], &byte, 1);
      }
      while (read(control[0], &byte, 1) != 0) {
      }
      _exit(0);
    }
    close(control[0]);
    close(ready[1]);
    release_ = control[1];
    char byte;
    while (read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(ready[0]);
  }
  ~ForkedPeer() {
    if (release_ >= 0) close(release_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  ForkedPeer(const ForkedPeer&) = delete;
  ForkedPeer& operator=(const ForkedPeer&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the child's end (a peer that is gone by the check).
  void AwaitEnd() {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  int master_ = -1;
  int release_ = -1;
  pid_t pid_ = -1;
};

TEST(TerminalPeer, OnlyThisProgramWithATerminalAsInputIsProven) {
  struct Case {
    const char* name;
    bool v6;
    PeerInput input;
    PeerShape shape;
    const char* reason;  // empty: proven
    std::vector<std::string> programs = kThisProgram;
  };
  const Case cases[] = {
      {"this program, a terminal as input", false, PeerInput::kTerminal, PeerShape::kAlone, ""},
      {"the same over IPv6", true, PeerInput::kTerminal, PeerShape::kAlone, ""},
      {"this program, /dev/null as input", false, PeerInput::kNull, PeerShape::kAlone,
       "the peer's standard input is not a terminal"},
      {"shared with a process whose input is no terminal", false, PeerInput::kTerminal, PeerShape::kSharedWithNull,
       "the peer's standard input is not a terminal"},
      {"another program with a terminal as input", false, PeerInput::kTerminal, PeerShape::kOtherProgram,
       "the peer is another program"},
      {"another program over IPv6", true, PeerInput::kTerminal, PeerShape::kOtherProgram,
       "the peer is another program"},
      {"another program that is one of the program files", false, PeerInput::kTerminal, PeerShape::kOtherProgram, "",
       {"/nowhere/mw", "/bin/sleep"}},
      {"a peer that has ended", false, PeerInput::kTerminal, PeerShape::kGone,
       "no process holds the peer's socket"},
  };
  PeerListener v4 = ListenOn(platform::ListenAddress::kLoopbackIpv4);
  PeerListener v6 = ListenOn(platform::ListenAddress::kLoopbackIpv6);
  ASSERT_TRUE(v4.socket.Valid());
  for (const Case& c : cases) {
    PeerListener& listener = c.v6 ? v6 : v4;
    if (!listener.socket.Valid()) continue;  // no IPv6 loopback on this machine
    ForkedPeer peer(c.v6, listener.port, c.input, c.shape);
    ASSERT_TRUE(peer.started()) << c.name;
    platform::AcceptedConnection accepted = platform::Accept(listener.socket);
    ASSERT_TRUE(accepted.socket.Valid()) << c.name;
    if (c.shape == PeerShape::kGone) peer.AwaitEnd();
    const platform::TerminalPeer proof = platform::CheckTerminalPeer(accepted.socket, c.programs);
    EXPECT_EQ(proof.proven, std::string(c.reason).empty()) << c.name;
    EXPECT_EQ(proof.reason, c.reason) << c.name;
  }
}

// Among many connections, each is told apart by its own addresses; one this
// process opened to itself speaks for nobody.
TEST(TerminalPeer, ManyConnectionsAndOurOwn) {
  PeerListener listener = ListenOn(platform::ListenAddress::kLoopbackIpv4);
  ASSERT_TRUE(listener.socket.Valid());
  std::vector<platform::Socket> ours;
  std::vector<platform::Socket> accepted;
  for (int i = 0; i < 200; ++i) {
    ours.push_back(platform::ConnectLoopback(listener.port, 5000));
    accepted.push_back(platform::Accept(listener.socket).socket);
  }
  ForkedPeer peer(false, listener.port, PeerInput::kTerminal, PeerShape::kAlone);
  ASSERT_TRUE(peer.started());
  platform::Socket theirs = platform::Accept(listener.socket).socket;
  EXPECT_TRUE(platform::CheckTerminalPeer(theirs, kThisProgram).proven);
  for (int i : {0, 199}) {
    const platform::TerminalPeer proof = platform::CheckTerminalPeer(accepted[static_cast<std::size_t>(i)], kThisProgram);
    EXPECT_FALSE(proof.proven);
    EXPECT_EQ(proof.reason, "the peer is this process itself");
  }
  EXPECT_EQ(platform::CheckTerminalPeer(platform::Socket(), kThisProgram).reason, "the connection has no peer");
}

}  // namespace
