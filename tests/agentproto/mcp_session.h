// An "mw mcp" child of the test with its standard input held open, so a
// test can send one line, read the reply line, and change the world between
// two lines (stop the resident under a bridge). Its stdout is read line by
// line; stderr goes to a file the test may look at.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../cli/mw_process.h"

namespace testing_mcp {

class McpSession {
 public:
  McpSession(const testing_mw::MwWorld& world, std::uint16_t port) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    int err = open((world.work() + "/mcp-stderr.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    pid_ = world.Start(world.Args(port, {"mcp"}), out[1], err, in[0]);
    close(in[0]);
    in_ = in[1];
    out_ = out[0];
    signal(SIGPIPE, SIG_IGN);
  }
  ~McpSession() {
    if (in_ >= 0) close(in_);
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  McpSession(const McpSession&) = delete;
  McpSession& operator=(const McpSession&) = delete;

  void Send(const std::string& bytes) { (void)!write(in_, bytes.data(), bytes.size()); }

  // The next output line without its LF; "<timeout>" when none came in time.
  std::string ReadLine(int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      std::size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return "<timeout>";
      pollfd fd = {out_, POLLIN, 0};
      if (poll(&fd, 1, left) <= 0) continue;
      char piece[65536];
      ssize_t n = read(out_, piece, sizeof piece);
      if (n <= 0) return "<closed>";
      buffer_.append(piece, static_cast<std::size_t>(n));
    }
  }

  // Whatever arrives on stdout within the time (for "nothing is sent").
  std::string Pending(int waitMs) {
    pollfd fd = {out_, POLLIN, 0};
    if (buffer_.empty() && poll(&fd, 1, waitMs) > 0) {
      char piece[4096];
      ssize_t n = read(out_, piece, sizeof piece);
      if (n > 0) buffer_.append(piece, static_cast<std::size_t>(n));
    }
    return buffer_;
  }

  // Closes standard input and waits for the exit code (-1: none in time).
  int CloseAndWait(int timeoutMs = 20000) {
    close(in_);
    in_ = -1;
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  bool waited_ = false;
  std::string buffer_;
};

// A resident started by the test ("mw boot"), so the test knows its pid.
class TestResident {
 public:
  TestResident(const testing_mw::MwWorld& world, std::uint16_t port) {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world.Start(world.Args(port, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~TestResident() { Kill(); }
  TestResident(const TestResident&) = delete;
  TestResident& operator=(const TestResident&) = delete;

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace testing_mcp
