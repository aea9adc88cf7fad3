// The world of the claude.* verb tests: a setup world (own HOME, a PATH of
// granted tools with the stand-in claude) whose mw runs commands on the
// local road, and a resident of that world on a free loopback port.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "../server/test_server.h"
#include "setup_world.h"

namespace configurator_testing {

class VerbsWorld : public SetupWorld {
 public:
  explicit VerbsWorld(bool python = true, bool claude = true) : SetupWorld(python, claude) {
    if (const char* mark = std::getenv("MW_TEST_RUN")) Set("MW_TEST_RUN", mark);
    Grant("node");
  }

  // One command line on the local road (no resident), colour off.
  ProgramRun Run(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--port", "0"});
    words.push_back("--no-color");
    return Mw(words);
  }
  std::string Out(const std::vector<std::string>& words) const { return Run(words).out; }
  // A command line that fails: nothing on standard output, exit status 1,
  // and the error on standard error (returned).
  std::string Err(const std::vector<std::string>& words) const {
    const ProgramRun run = Run(words);
    EXPECT_EQ(run.exitCode, 1) << words[0];
    EXPECT_EQ(run.out, "") << words[0];
    return run.err;
  }

  std::string data() const { return dataRoot(); }
  std::string work() const { return root() + "/work"; }
};

// "mw --port P --conf <data> boot" of a world, stopped by its shutdown token
// (which waits until everything it started has ended).
class WorldResident {
 public:
  // data: the resident's data root ("" for the world's usual one).
  explicit WorldResident(const VerbsWorld& world, const std::string& data = "")
      : world_(world), data_(data.empty() ? world.data() : data), port_(testing_server::FreePort()) {
    std::vector<std::string> args = {MW_BINARY, "--port", std::to_string(port_), "--conf", data_, "boot"};
    std::vector<std::string> entries;
    for (const auto& [name, value] : world.Env()) entries.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const std::string folder = world.work();
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      if (chdir(folder.c_str()) != 0) _exit(126);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    for (int i = 0; i < 1200 && !Answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~WorldResident() {
    const std::string token = ReadFile(data_ + "/config/shutdown.token");
    std::string trimmed = token.substr(0, token.find_last_not_of(" \r\n") + 1);
    testing_server::Request(port_, "POST", "/shutdown", "X-Mrw-Control: " + trimmed + "\r\n");
    for (int i = 0; i < 600; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  WorldResident(const WorldResident&) = delete;
  WorldResident& operator=(const WorldResident&) = delete;

  bool Answers() const {
    return testing_server::Parse(testing_server::RawExchange(port_, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).status == "200 OK";
  }
  std::uint16_t port() const { return port_; }

  // A command line forwarded by the front door (the caller "cli").
  ProgramRun Run(std::vector<std::string> words) const {
    words.insert(words.begin(), {"--port", std::to_string(port_), "--conf", data_});
    words.push_back("--no-color");
    return world_.Mw(words);
  }

  // A command line through /interp as the named caller.
  std::string Interp(const std::string& caller, const std::string& line) const {
    std::string query;
    for (unsigned char c : line) {
      static const char* const kHex = "0123456789ABCDEF";
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_') query += static_cast<char>(c);
      else query += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return testing_server::Request(port_, "GET", "/interp?bot=" + caller + "&cmd=" + query).body;
  }

 private:
  const VerbsWorld& world_;
  const std::string data_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace configurator_testing
