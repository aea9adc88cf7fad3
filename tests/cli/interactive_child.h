// A child process driven line by line: its standard input is a pipe the
// test types into, its standard output is read until a text shows up. For
// the console clients, whose output depends on what the peer pushed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "mw_process.h"

namespace testing_mw {

class InteractiveChild {
 public:
  // args[0] is the program; started by the world (its environment, the
  // work folder).
  InteractiveChild(const MwWorld& world, const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    signal(SIGPIPE, SIG_IGN);
    pid_ = world.Start(args, out[1], err[1], in[0]);
    close(in[0]);
    inFd_ = in[1];
    outFd_ = out[0];
    errFd_ = err[0];
  }
  ~InteractiveChild() {
    CloseInput();
    if (pid_ > 0 && Wait(5000) == -2) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
    if (errFd_ >= 0) close(errFd_);
  }
  InteractiveChild(const InteractiveChild&) = delete;
  InteractiveChild& operator=(const InteractiveChild&) = delete;

  void Type(const std::string& line) { (void)!write(inFd_, (line + "\n").data(), line.size() + 1); }
  void Write(const std::string& bytes) { (void)!write(inFd_, bytes.data(), bytes.size()); }
  void CloseInput() {
    if (inFd_ >= 0) close(inFd_);
    inFd_ = -1;
  }
  // Nobody reads the child's standard output any more.
  void CloseOutput() {
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
  }
  pid_t pid() const { return pid_; }

  // True once standard output holds the text (anywhere in what came so far).
  bool WaitFor(const std::string& text, int timeoutMs = 60000) { return WaitIn(out_, outFd_, text, timeoutMs); }

  // As WaitFor, on standard error.
  bool WaitForError(const std::string& text, int timeoutMs = 60000) { return WaitIn(err_, errFd_, text, timeoutMs); }

  // The exit code once the child ended within timeoutMs (both outputs read
  // to their end); -2 when it did not, -1 when it did not exit normally.
  int Wait(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
      Pump(out_, outFd_, 20);
      Pump(err_, errFd_, 0);
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() >= deadline) return -2;
    }
    while (Pump(out_, outFd_, 100)) {
    }
    while (Pump(err_, errFd_, 100)) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  static bool WaitIn(std::string& into, int fd, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (into.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (!Pump(into, fd, 50)) return into.find(text) != std::string::npos;
    }
    return true;
  }

  // Appends what arrives within waitMs; false at the end of the stream.
  static bool Pump(std::string& into, int fd, int waitMs) {
    if (fd < 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_;
  std::string err_;
};

}  // namespace testing_mw
