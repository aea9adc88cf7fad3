// Nothing the resident started outlives it, however it ends. One table of
// endings (POST /shutdown, SIGTERM, SIGINT, kill -9, and kill -9 of its
// guard before kill -9 of the resident) against the real mw with three
// kinds of programs running at once: a terminal with an interactive bash
// and a background job, a job that left with setsid and a nohup job; a
// bot worker (its bridge, and what the stand-in "claude" left in the
// bridge's group and in a session of its own); a running shell line
// of the command language with the same three jobs. Each program carries
// its kind's environment marker with the resident's pid, so a scan of /proc
// finds all of them wherever they went. Three seconds after the ending,
// none runs. The stand-in also leaves jobs no marker finds: they cleared
// their environment and left their session, one ignores SIGHUP and
// SIGTERM, fifty more come from a subshell (a double fork); once the
// stand-in ends, the bridge (their child subreaper) adopts them. Five
// seconds after the ending, none of those runs either.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "platform/marked_processes.h"
#include "resident_pid.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The stand-in of the claude command-line tool: it leaves a job in the
// bridge's group and one in a session of its own, then the orphans of the
// file's comment, then answers.
const char* const kStandIn = R"(#!/bin/sh
sleep 4101 &
setsid sleep 4102 &
env -i setsid sh -c 'trap "" HUP TERM; exec env -i sleep 4103' >/dev/null 2>&1 &
(i=0; while [ $i -lt 50 ]; do env -i setsid sleep 4104 >/dev/null 2>&1 & i=$((i+1)); done)
echo "stand-in says: $2"
)";
const std::size_t kOrphanCount = 51;

// Running processes of the stand-in's orphans: their command line, and an
// empty environment.
std::vector<int> StandInOrphans() {
  std::vector<int> found;
  for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses()) {
    if (info.state == 'Z') continue;
    const std::string line = testing_proc::CommandLineOf(info.pid);
    if ((line == "sleep 4103 " || line == "sleep 4104 ") && testing_proc::EnvironmentOf(info.pid).empty())
      found.push_back(info.pid);
  }
  return found;
}

enum class Ending { kShutdownRoute, kTerm, kInt, kKill, kKillGuardThenResident };

struct Row {
  const char* name;
  Ending ending;
};

// The row's name in the test's name and messages.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What runs of one kind: the marker prefix and how many processes the
// kind has once everything started.
struct Kind {
  const char* label;
  const char* marker;
  std::size_t expected;
};

std::string Listing(const std::vector<int>& pids) {
  std::string text;
  for (int pid : pids) text += "  " + std::to_string(pid) + " " + testing_proc::CommandLineOf(pid) + "\n";
  return text;
}

class ResidentEnd : public ::testing::TestWithParam<Row> {
 protected:
  ResidentEnd() {
    const std::string bin = tmp_ / "bin";
    mkdir(bin.c_str(), 0700);
    std::ofstream(bin + "/claude") << kStandIn;
    chmod((bin + "/claude").c_str(), 0755);
    const char* path = getenv("PATH");
    // Set before the world copies the environment.
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    world_ = std::make_unique<testing_mw::MwWorld>();
  }
  ~ResidentEnd() override {
    // No marker finds these: the run's leftover check would miss them.
    for (int pid : StandInOrphans())
      if (std::find(orphans_.begin(), orphans_.end(), pid) != orphans_.end()) kill(pid, SIGKILL);
    for (pid_t pid : {client_, resident_}) {
      if (pid <= 0) continue;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  void Boot() {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    resident_ = world_->Start(world_->Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    ASSERT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port_) == kProbeSameVersion; }, seconds(60)));
  }

  testing_server::Answer Post(const std::string& target, const std::string& body = "") const {
    return testing_server::Request(port_, "POST", target, "", body);
  }

  std::string Prefix(const char* marker) const { return std::string(marker) + "=" + std::to_string(resident_) + ":"; }

  // The terminal: an interactive bash and its three jobs.
  void StartTerminal() {
    const std::string body = Post("/term/open", "bash --norc --noprofile -i").body;
    const std::size_t at = body.find("\"id\":\"");
    ASSERT_NE(at, std::string::npos) << body;
    const std::string id = body.substr(at + 6, body.find('"', at + 6) - at - 6);
    for (const char* line : {"sleep 4001 &", "setsid sleep 4002 &", "nohup sleep 4003 >/dev/null 2>&1 &"})
      ASSERT_EQ(Post("/term/send?id=" + id, line).status, "200 OK") << line;
  }

  // The bot worker: a docked claude_code bot whose bridge asks the stand-in
  // at once (its adapter.cfg has a startup prompt).
  void StartWorker() {
    ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=s1", "exec=--verbose").status, "200 OK");
    std::ofstream(world_->conf() + "/.Marrowin/bots/s1/adapter.cfg")
        << "adapter=claude_code\nchannel=general\nexec=--verbose\nstartup=start up\n";
    const testing_server::Answer spawned = Post("/bots/spawn?name=s1");
    ASSERT_EQ(spawned.status, "200 OK") << spawned.body;
  }

  // The shell line: sent by the real mw, which waits for its answer.
  void StartShellLine() {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    client_ = world_->Start(
        world_->Args(port_, {"!sleep 4011 & setsid sleep 4012 & nohup sleep 4013 >/dev/null 2>&1 & wait"}),
        dup(devNull), dup(devNull), devNull);
    close(devNull);
  }

  std::vector<int> Guards() const { return testing_mw::GuardsOf(resident_); }

  // kill -9 of the guard; true once it is gone.
  bool KillGuard() {
    const std::vector<int> guards = Guards();
    if (guards.size() != 1) return false;
    kill(guards[0], SIGKILL);
    return testing_proc::Eventually(
        [&] {
          testing_proc::ProcInfo info;
          return !testing_proc::ReadInfo(guards[0], info) || info.state == 'Z' || info.ppid != resident_;
        },
        seconds(30));
  }

  // Ends the resident as the row says; true when its process ended as that
  // ending should (0 from a clean stop, and the route's caller saw it gone).
  // ended_ is when the resident was told to end: the guard's part (a kill
  // and a new guard) is over by then.
  bool End(Ending ending) {
    bool answered = true;
    ended_ = std::chrono::steady_clock::now();
    switch (ending) {
      case Ending::kShutdownRoute:
        answered = testing_mw::StopResident(port_, world_->conf());
        break;
      case Ending::kTerm:
        kill(resident_, SIGTERM);
        break;
      case Ending::kInt:
        kill(resident_, SIGINT);
        break;
      case Ending::kKill:
        kill(resident_, SIGKILL);
        break;
      case Ending::kKillGuardThenResident:
        // The resident starts another guard, which ends everything.
        if (!KillGuard() || !testing_proc::Eventually([&] { return !Guards().empty(); }, seconds(30))) return false;
        ended_ = std::chrono::steady_clock::now();
        kill(resident_, SIGKILL);
        break;
    }
    int status = 0;
    const bool exited =
        testing_proc::Eventually([&] { return waitpid(resident_, &status, WNOHANG) == resident_; }, seconds(30));
    if (exited) resident_ = -1;
    if (ending == Ending::kKill || ending == Ending::kKillGuardThenResident) return exited;
    return answered && exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  testing_files::TempFolder tmp_;
  std::unique_ptr<testing_mw::MwWorld> world_;
  std::uint16_t port_ = testing_server::FreePort();
  pid_t resident_ = -1;
  pid_t client_ = -1;
  std::chrono::steady_clock::time_point ended_;
  // The stand-in's orphans seen as children of this resident's bridge.
  std::vector<int> orphans_;
};

TEST_P(ResidentEnd, LeavesNoProgramOfATerminalAWorkerOrAShellLine) {
  Boot();
  ASSERT_GT(resident_, 0);
  StartTerminal();
  StartWorker();
  StartShellLine();
  const Kind kinds[] = {
      {"terminal", platform::kTerminalMarker, 4},  // bash and its three jobs
      {"worker", platform::kWorkerMarker, 3},      // the bridge and the stand-in's two jobs
      {"shell line", platform::kShellLineMarker, 4},  // sh and its three jobs
  };
  for (const Kind& kind : kinds) {
    const std::string prefix = Prefix(kind.marker);
    ASSERT_TRUE(testing_proc::Eventually(
        [&] { return testing_proc::MarkedProcesses(prefix).size() >= kind.expected; }, seconds(30)))
        << kind.label << " did not start everything:\n"
        << Listing(testing_proc::MarkedProcesses(prefix));
  }
  std::vector<std::string> prefixes;
  for (const Kind& kind : kinds) prefixes.push_back(Prefix(kind.marker));
  // Every orphan of the stand-in is the child of a worker (its bridge).
  ASSERT_TRUE(testing_proc::Eventually(
      [&] {
        const std::vector<int> workers = testing_proc::MarkedProcesses(prefixes[1]);
        for (int pid : StandInOrphans()) {
          testing_proc::ProcInfo info;
          if (testing_proc::ReadInfo(pid, info) &&
              std::find(workers.begin(), workers.end(), info.ppid) != workers.end() &&
              std::find(orphans_.begin(), orphans_.end(), pid) == orphans_.end())
            orphans_.push_back(pid);
        }
        return orphans_.size() == kOrphanCount;
      },
      seconds(30)))
      << orphans_.size() << " of the stand-in's orphans are the bridge's";

  EXPECT_TRUE(End(GetParam().ending));
  const auto ended = ended_;
  const auto deadline = ended + seconds(3);
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    std::vector<int> left = testing_proc::MarkedProcesses(prefixes[i]);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
      left = testing_proc::MarkedProcesses(prefixes[i]);
    }
    EXPECT_TRUE(left.empty()) << kinds[i].label << " left after " << GetParam().name << ":\n" << Listing(left);
  }
  auto orphansLeft = [&] {
    std::vector<int> left;
    for (int pid : StandInOrphans())
      if (std::find(orphans_.begin(), orphans_.end(), pid) != orphans_.end()) left.push_back(pid);
    return left;
  };
  std::vector<int> left = orphansLeft();
  while (!left.empty() && std::chrono::steady_clock::now() < ended + seconds(5)) {
    std::this_thread::sleep_for(milliseconds(20));
    left = orphansLeft();
  }
  EXPECT_TRUE(left.empty()) << left.size() << " orphans that cleared their environment left after "
                            << GetParam().name << ":\n" << Listing(left);
}

const Row kEndings[] = {
    {"ShutdownRoute", Ending::kShutdownRoute},
    {"Sigterm", Ending::kTerm},
    {"Sigint", Ending::kInt},
    {"KillNine", Ending::kKill},
    {"KillNineOfTheGuardThenOfTheResident", Ending::kKillGuardThenResident},
};

INSTANTIATE_TEST_SUITE_P(Endings, ResidentEnd, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
