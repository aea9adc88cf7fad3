// A real resident ("mw boot") run from a copy of mw in a temporary folder,
// so the files beside the executable (pages, UI files) are the test's own
// fixtures. Killed at the end however the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../cli/mw_process.h"
#include "test_server.h"

namespace testing_server {

class CopiedResident {
 public:
  explicit CopiedResident(const std::vector<std::string>& environment = {}) : port_(FreePort()) {
    bin_ = std::filesystem::path(world_.work()).parent_path() / "bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(MW_BINARY, bin_ + "/mw");
    // The front door runs the engine that lies beside it.
    std::filesystem::copy_file(std::filesystem::path(MW_BINARY).parent_path() / "mw-engine", bin_ + "/mw-engine");
    for (const std::string& entry : environment) world_.AddEnvironment(entry);
  }
  ~CopiedResident() { Stop(); }

  // Writes a file beside the copy ("web/ui/shell.html"), folders made.
  void Put(const std::string& relative, const std::string& bytes) const {
    std::filesystem::path path = std::filesystem::path(bin_) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  const std::string& bin() const { return bin_; }
  const testing_mw::MwWorld& world() const { return world_; }
  std::uint16_t port() const { return port_; }

  // Starts the resident and waits until /health answers.
  bool Start() {
    std::vector<std::string> args = {bin_ + "/mw", "--port", std::to_string(port_), "--conf", world_.conf(), "boot"};
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(args, dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200; ++i) {
      if (Parse(RawExchange(port_, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).status == "200 OK") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  testing_mw::MwWorld world_;
  std::string bin_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace testing_server
