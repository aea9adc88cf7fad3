// A child process of the test that runs as another account of this
// machine (uid and gid 65534, no supplementary groups) and plays a peer of
// the resident from there. It runs one piece of work, hands back the text
// that work returned, and then keeps whatever the work left open (sockets
// it stored) until the test lets it go, so the test can act while the other
// account still holds its connections. The test must run as root to change
// its account; Possible() says whether it can.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

namespace testing_account {

inline constexpr unsigned kNobody = 65534;

inline bool Possible() { return ::geteuid() == 0; }

class AnotherAccount {
 public:
  // Starts work in the child. Whatever it stores outside its own frame
  // (in a variable the closure holds by reference) lives on in the child
  // until Release.
  explicit AnotherAccount(const std::function<std::string()>& work) {
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(report[0]);
      ::close(report[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(release[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::getuid() != kNobody)
        ::_exit(3);
      const std::string text = work();
      for (std::size_t sent = 0; sent < text.size();) {
        const ssize_t n = ::write(report[1], text.data() + sent, text.size() - sent);
        if (n <= 0) ::_exit(4);
        sent += static_cast<std::size_t>(n);
      }
      ::close(report[1]);
      char byte;
      while (::read(release[0], &byte, 1) < 0) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    report_ = report[0];
    release_ = release[1];
  }

  ~AnotherAccount() {
    Release();
    if (report_ >= 0) ::close(report_);
  }
  AnotherAccount(const AnotherAccount&) = delete;
  AnotherAccount& operator=(const AnotherAccount&) = delete;

  bool Started() const { return pid_ > 0; }

  // What the work returned, once it has returned; empty when the child
  // could not become the other account or gave no answer within the wait.
  std::string Report(int waitMs = 60000) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (report_ >= 0 && std::chrono::steady_clock::now() < until) {
      pollfd ready = {report_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(report_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Lets the child end and reaps it (killed when it does not end in time);
  // true when it ended of itself with status 0.
  bool Release(int waitMs = 10000) {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t waited = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while ((waited = ::waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
      pollfd none = {-1, 0, 0};
      ::poll(&none, 0, 20);
    }
    if (waited != pid_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return waited != 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int release_ = -1;
};

}  // namespace testing_account
