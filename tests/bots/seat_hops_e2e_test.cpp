// Seats whose answers name each other stop after the bound, through the
// real mw: two bots on the built bridge and claude_code adapter, and in
// place of "claude" an agent that signs off naming the other seat ("done,
// over to beta"), as real agents do. A person's line sets them going; after
// three seat lines in a row the one named next says once that it stops, and
// nothing runs until a person speaks again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../cli/mw_process.h"
#include "../platform/process_scan.h"
#include "../platform/temp_folder.h"
#include "../server/test_server.h"
#include "stand_in_claude.h"

namespace {

using std::chrono::milliseconds;
using stand_in::ChatClientSocket;

// Counts its runs per seat; a PING is answered to the asker alone.
constexpr const char* kHandingOnAgent = R"(#!/bin/sh
case "$2" in *PING*) echo pong; exit 0;; esac
echo run >> "$AGENT_DIR/runs.$MW_WORKER_BOT"
case "$MW_WORKER_BOT" in alpha) echo "done, over to beta";; *) echo "done, over to alpha";; esac
)";

class SeatHops : public ::testing::Test {
 protected:
  SeatHops() {
    const std::string bin = tmp_.path() + "/bin";
    mkdir(bin.c_str(), 0700);
    std::ofstream(bin + "/claude") << kHandingOnAgent;
    chmod((bin + "/claude").c_str(), 0755);
    const char* path = getenv("PATH");
    world_.SetEnvironment("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
    world_.AddEnvironment("AGENT_DIR=" + tmp_.path());
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port_) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(milliseconds(50));
  }
  ~SeatHops() override {
    testing_mw::StopResident(port_, world_.conf());
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  testing_server::Answer Post(const std::string& target, const std::string& body = "") {
    return testing_server::Request(port_, "POST", target, "", body);
  }
  void SpawnSeat(const std::string& name) {
    ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=" + name, "exec=--model haiku").status, "200 OK");
    std::ofstream(world_.conf() + "/.Marrowin/bots/" + name + "/adapter.cfg")
        << "adapter=claude_code\nchannel=dev\nexec=--model haiku\n";
    const testing_server::Answer spawned = Post("/bots/spawn?name=" + name);
    ASSERT_EQ(spawned.status, "200 OK") << spawned.body;
  }
  int Runs(const std::string& seat) const {
    const std::string text = testing_proc::ReadAll(tmp_.path() + "/runs." + seat);
    int runs = 0;
    for (size_t at = text.find("run"); at != std::string::npos; at = text.find("run", at + 1)) ++runs;
    return runs;
  }
  // Each seat answers its prompts in order: once it has answered a PING
  // sent now, every prompt it had before is done.
  void Settle(ChatClientSocket& person, const std::string& seat) {
    person.Send("dm\n" + seat + "\nPING");
    EXPECT_NE(person.WaitFor("\"from\":\"" + seat + "\",\"to\":\"alice\",\"text\":\"pong\""), "") << seat;
  }
  int Notices() const {
    const std::string log = testing_proc::ReadAll(world_.conf() + "/.Marrowin/chatlogs/dev.log");
    int notices = 0;
    for (size_t at = log.find("stops answering seats"); at != std::string::npos;
         at = log.find("stops answering seats", at + 1))
      ++notices;
    return notices;
  }

  testing_files::TempFolder tmp_;
  testing_mw::MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  pid_t pid_ = -1;
};

TEST_F(SeatHops, SeatsNamingEachOtherStopAfterTheBoundAndAPersonsLineStartsThemAgain) {
  ChatClientSocket alice(port_);
  alice.Send("join\nalice\ndev\n");
  ASSERT_NE(alice.WaitFor("\"type\":\"joined\""), "");
  ASSERT_NO_FATAL_FAILURE(SpawnSeat("alpha"));
  ASSERT_NO_FATAL_FAILURE(SpawnSeat("beta"));
  ASSERT_TRUE(alice.WaitForAll({"alpha joined", "beta joined"}));

  // alpha (the person's), beta, alpha, beta (three seat lines): beta's
  // fourth line names alpha, which says it stops.
  alice.Send("msg\nalpha, go");
  const std::string notice = alice.WaitFor("stops answering seats");
  EXPECT_TRUE(stand_in::Contains(notice, "\"from\":\"alpha\",\"text\":\"alpha stops answering seats here: 3 seat lines"))
      << notice;
  Settle(alice, "alpha");
  Settle(alice, "beta");
  EXPECT_EQ(Runs("alpha"), 2);
  EXPECT_EQ(Runs("beta"), 2);
  EXPECT_EQ(Notices(), 1);
  EXPECT_TRUE(stand_in::Contains(testing_proc::ReadAll(world_.conf() + "/.Marrowin/chatlogs/dev.log"),
                       "\"from\":\"beta\",\"text\":\"done, over to alpha\",\"hop\":4}"));

  // A person's line starts them again, for as many hops.
  alice.Send("msg\nbeta, once more");
  EXPECT_TRUE(stand_in::Contains(alice.WaitFor("stops answering seats"), "\"from\":\"beta\",\"text\":\"beta stops"));
  Settle(alice, "alpha");
  Settle(alice, "beta");
  EXPECT_EQ(Runs("alpha"), 4);
  EXPECT_EQ(Runs("beta"), 4);
  EXPECT_EQ(Notices(), 2);
}

}  // namespace
