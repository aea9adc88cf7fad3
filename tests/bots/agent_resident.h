// A fixture for tests of bots on the real bridge: a resident of a world of
// its own whose PATH finds first, as "claude", a scripted agent the test
// gives (it sees $AGENT_DIR, a temporary folder, to keep what it likes).
// A subclass adds its environment and files to world_, then calls Boot;
// the resident is stopped, and ended, with the fixture.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../cli/mw_process.h"
#include "../platform/temp_folder.h"
#include "../server/test_server.h"

class AgentResident : public ::testing::Test {
 protected:
  ~AgentResident() override {
    if (pid_ < 0) return;
    testing_mw::StopResident(port_, world_.conf());
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  // Puts the agent on PATH and starts the resident; returns when it answers.
  void Boot(const std::string& agentScript) {
    const std::string bin = tmp_.path() + "/bin";
    mkdir(bin.c_str(), 0700);
    std::ofstream(bin + "/claude") << agentScript;
    chmod((bin + "/claude").c_str(), 0755);
    const char* path = getenv("PATH");
    world_.SetEnvironment("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    world_.AddEnvironment("AGENT_DIR=" + tmp_.path());
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port_) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  testing_server::Answer Post(const std::string& target, const std::string& body = "") {
    return testing_server::Request(port_, "POST", target, "", body);
  }

  // A bot on the bridge in the channel, docked and spawned.
  void SpawnBot(const std::string& name, const std::string& channel) {
    ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=" + name, "exec=--model opus").status, "200 OK");
    std::ofstream(world_.conf() + "/.Marrowin/bots/" + name + "/adapter.cfg")
        << "adapter=claude_code\nchannel=" + channel + "\n";
    const testing_server::Answer spawned = Post("/bots/spawn?name=" + name);
    ASSERT_EQ(spawned.status, "200 OK") << spawned.body;
  }

  testing_files::TempFolder tmp_;
  testing_mw::MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  pid_t pid_ = -1;
};
