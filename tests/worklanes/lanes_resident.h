// A real resident ("mw boot") for the work lane and crew task tests, with
// outside peers played from 127.0.0.2 and up (MW_TEST_NARROW_LOOPBACK=1),
// and the plain HTTP client curl run against it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"

namespace testing_lanes {

class LanesResident {
 public:
  LanesResident() : port_(testing_server::FreePort()) {
    world_.AddEnvironment("MW_TEST_NARROW_LOOPBACK=1");
    Start();
  }
  ~LanesResident() { Kill(); }
  LanesResident(const LanesResident&) = delete;
  LanesResident& operator=(const LanesResident&) = delete;

  std::uint16_t port() const { return port_; }
  testing_mw::MwWorld& world() { return world_; }
  std::string conf() const { return world_.conf(); }
  std::string lanesFile() const { return world_.conf() + "/.Marrowin/worklanes.dat"; }

  // Starts the resident and waits for its health answer.
  void Start() {
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    // A minute: a loaded two-core machine may start it slowly.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!Healthy() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }

  // A clean stop, as a client of the data root asks for it; true once the
  // process has ended.
  bool Stop() {
    if (pid_ < 0) return true;
    const bool stopped = testing_mw::StopResident(port_, world_.conf());
    int status = 0;
    const bool ended = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return stopped && ended;
  }

  // Ends the resident with SIGKILL, as a crash would; Start brings it back
  // on the same port and data root.
  void Kill() {
    if (pid_ < 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

  bool Healthy() const {
    return testing_server::Parse(testing_server::RawExchange(port_, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).status ==
           "200 OK";
  }

  // One mw command line through this resident (port 0: the local road with
  // the same data root): standard output, standard error appended, and the
  // trailing line ends cut (the two roads end a reply differently).
  std::string Mw(const std::string& line, std::uint16_t port) const {
    const testing_mw::MwRun run = world_.Run(port, {line});
    std::string text = run.out + run.err;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string Mw(const std::string& line) const { return Mw(line, port_); }

  // curl -s with the arguments: the body, a blank and the status code.
  std::string Curl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-o", "/dev/stdout", "-w", " %{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    return world_.RunArgs(argv).out;
  }
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + target;
  }

 private:
  testing_mw::MwWorld world_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace testing_lanes
