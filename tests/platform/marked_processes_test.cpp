// Finding and ending processes by their environment marker, and the guard
// that does it when the process that started them is killed.
#include "platform/marked_processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "process_scan.h"
#include "temp_folder.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A child that runs the shell line with exactly the environment given.
pid_t StartWith(const std::string& line, std::vector<std::string> env) {
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const char* argv[] = {"/bin/sh", "-c", line.c_str(), nullptr};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(argv[0], const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Whether the child has exec'd sleep (so its environment is the one given).
bool Sleeping(pid_t pid) {
  return testing_proc::Eventually([&] { return testing_proc::CommandLineOf(pid).rfind("sleep", 0) == 0; },
                                  seconds(30));
}

platform::MarkedSet SetOf(const char* entry, bool prefix) {
  platform::MarkedSet set;
  set.entries[0] = entry;
  set.prefix = prefix;
  set.notBefore = platform::OwnStartTime();
  return set;
}

// An entry matches whole or, as a prefix, at the start of an entry: never
// inside a value, and wherever the environment puts it (past the first
// pieces read, too).
TEST(MarkedProcesses, EntriesMatchWholeOrAsPrefixAnywhereInTheEnvironment) {
  const std::string padding = "PADDING=" + std::string(9000, 'p');
  const struct {
    std::vector<std::string> env;
    bool exact, prefixed;  // matched by "MW_T_MARK=7:1", by "MW_T_MARK=7:"
  } kCases[] = {
      {{"MW_T_MARK=7:1"}, true, true},
      {{"A=b", padding, "MW_T_MARK=7:1"}, true, true},
      {{padding, "MW_T_MARK=7:1", "Z=y"}, true, true},
      {{"MW_T_MARK=7:10"}, false, true},
      {{"MW_T_MARK=8:1"}, false, false},
      {{"OTHER=MW_T_MARK=7:1"}, false, false},
      {{"XMW_T_MARK=7:1"}, false, false},
      {{}, false, false},
  };
  for (const auto& c : kCases) {
    const pid_t pid = StartWith("exec sleep 1000", c.env);
    ASSERT_TRUE(Sleeping(pid));
    // Counting (signal 0) reaches only this child: nothing else carries
    // these entries.
    EXPECT_EQ(platform::SignalMarkedSet(SetOf("MW_T_MARK=7:1", false), 0), c.exact ? 1 : 0) << c.env.size();
    EXPECT_EQ(platform::SignalMarkedSet(SetOf("MW_T_MARK=7:", true), 0), c.prefixed ? 1 : 0) << c.env.size();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
}

// Hang-up first, then SIGTERM, then SIGKILL: each process ends by the
// first signal it does not ignore.
TEST(MarkedProcesses, EndingTakesHangUpThenTermThenKill) {
  const struct {
    const char* ignored;
    int endedBy;
  } kCases[] = {{"", SIGHUP}, {"HUP", SIGTERM}, {"HUP TERM", SIGKILL}};
  std::vector<pid_t> pids;
  for (const auto& c : kCases) {
    const std::string trap = *c.ignored != '\0' ? std::string("trap '' ") + c.ignored + "; " : "";
    pids.push_back(StartWith(trap + "exec sleep 1000", {"PATH=/usr/bin:/bin", "MW_T_END=1"}));
    ASSERT_TRUE(Sleeping(pids.back()));
  }
  const auto start = std::chrono::steady_clock::now();
  platform::EndMarkedSet(SetOf("MW_T_END=1", false), true, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));  // the sleeps would take 1000 s
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == kCases[i].endedBy) << kCases[i].ignored;
  }
}

// With a leader (a session's first process), the first stage reaches the
// leader's group at once and the rest of the set once the leader ended:
// a job that left the session still hears the hang-up, and a leader that
// ignores it still gets SIGTERM, within the stages' graces.
TEST(MarkedProcesses, ALeaderHearsFirstAndTheRestOfItsSetStillEnds) {
  const struct {
    const char* leaderTrap;
    int leaderEndedBy;
  } kCases[] = {{"", SIGHUP}, {"trap '' HUP; ", SIGTERM}};
  for (const auto& c : kCases) {
    // setsid keeps the pid (the child of fork leads no group yet), so the
    // leader is this test's child and leads a session of its own; the job
    // leaves that session but keeps the marker.
    const pid_t leader = StartWith(std::string("exec setsid sh -c \"") + c.leaderTrap +
                                       "setsid sleep 4401 & exec sleep 4400\"",
                                   {"PATH=/usr/bin:/bin", "MW_T_LEAD=1"});
    ASSERT_TRUE(Sleeping(leader));
    std::vector<int> job;
    ASSERT_TRUE(testing_proc::Eventually(
        [&] {
          job.clear();
          for (int pid : testing_proc::MarkedProcesses("MW_T_LEAD=1"))
            if (pid != leader && testing_proc::CommandLineOf(pid) == "sleep 4401 ") job.push_back(pid);
          return job.size() == 1;
        },
        seconds(30)));
    platform::MarkedSet set = SetOf("MW_T_LEAD=1", false);
    set.session = leader;
    set.leader = leader;
    const auto start = std::chrono::steady_clock::now();
    platform::EndMarkedSet(set, true, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(30));
    int status = 0;
    ASSERT_EQ(::waitpid(leader, &status, 0), leader);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.leaderEndedBy) << c.leaderTrap;
    testing_proc::ProcInfo info;
    EXPECT_TRUE(testing_proc::Eventually(
        [&] { return !testing_proc::ReadInfo(job[0], info) || info.state == 'Z'; }, seconds(5)))
        << c.leaderTrap;
  }
}

// Set by the job's hang-up handler below.
volatile sig_atomic_t gJobHeardTheHangUp = 0;

// A leader that ignores the hang-up has its whole grace waited for; a job in
// a process group of its own (as a shell's background job) still hears the
// hang-up with a grace of its own. The job is a fork of this program (no
// program to start, so a loaded machine delays it little) whose answer to
// the hang-up takes a while before it writes the file: were the job given
// the next stage at once, the file would never appear.
TEST(MarkedProcesses, AJobOutsideTheLeadersGroupKeepsItsGraceWhenTheLeaderIgnoresTheHangUp) {
  const testing_files::TempFolder folder;
  const std::string handled = folder / "handled";
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setsid();
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      struct sigaction heard {};
      heard.sa_handler = [](int) { gJobHeardTheHangUp = 1; };
      ::sigaction(SIGHUP, &heard, nullptr);
      const pid_t self = ::getpid();
      if (::write(ends[1], &self, sizeof self) != sizeof self) ::_exit(1);
      while (gJobHeardTheHangUp == 0) ::pause();
      ::usleep(200 * 1000);
      ::close(::open(handled.c_str(), O_WRONLY | O_CREAT, 0600));
      ::_exit(0);
    }
    ::signal(SIGHUP, SIG_IGN);
    ::execl("/bin/sleep", "sleep", "4410", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ends[1]);
  pid_t jobPid = 0;
  ASSERT_EQ(::read(ends[0], &jobPid, sizeof jobPid), static_cast<ssize_t>(sizeof jobPid));
  ::close(ends[0]);
  // Held from here, so the end below can never reach a later process of its pid.
  const int job = static_cast<int>(::syscall(SYS_pidfd_open, jobPid, 0));
  ASSERT_GE(job, 0);
  ASSERT_TRUE(Sleeping(leader));
  platform::MarkedSet set = SetOf("MW_T_UNUSED=1", false);
  set.session = leader;
  set.leader = leader;
  platform::EndMarkedSet(set, true, 2000);
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(testing_proc::Eventually([&] { return ::access(handled.c_str(), F_OK) == 0; }, seconds(5)));
  (void)::syscall(SYS_pidfd_send_signal, job, SIGKILL, nullptr, 0);
  ::close(job);
}

// Running processes with this command line and an empty environment.
std::vector<int> MarkerlessRunning(const std::string& line) {
  std::vector<int> found;
  for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses())
    if (info.state != 'Z' && testing_proc::CommandLineOf(info.pid) == line &&
        testing_proc::EnvironmentOf(info.pid).empty())
      found.push_back(info.pid);
  return found;
}

// The tree below a member is ended with it, though its jobs cleared their
// environment and left its session: one that ignores SIGHUP and SIGTERM,
// and others started without pause while the ending runs. Each is held
// before the member (their parent) is signalled and goes.
TEST(MarkedProcesses, EndingTheTreeReachesJobsThatLeftTheMarkerAndTheSession) {
  const pid_t member = StartWith(
      "env -i setsid sh -c 'trap \"\" HUP TERM; exec env -i sleep 4301' >/dev/null 2>&1 & "
      "while :; do env -i setsid sleep 4302 >/dev/null 2>&1 & sleep 0.01; done",
      {"PATH=/usr/bin:/bin", "MW_T_TREE=1"});
  ASSERT_TRUE(testing_proc::Eventually(
      [] { return !MarkerlessRunning("sleep 4301 ").empty() && MarkerlessRunning("sleep 4302 ").size() >= 5; },
      seconds(30)));
  static platform::HeldTree tree;
  platform::EndMarkedTree(SetOf("MW_T_TREE=1", false), tree, true, 200);
  EXPECT_EQ(tree.count, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(member, &status, 0), member);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
  for (const char* line : {"sleep 4301 ", "sleep 4302 "}) {
    const std::vector<int> left = MarkerlessRunning(line);
    EXPECT_TRUE(left.empty()) << left.size() << " of " << line << "left";
    for (int pid : left) ::kill(pid, SIGKILL);
  }
}

// kill -9 of a process that ran a shell line: the job the line left in a
// session of its own ends too, through that process's guard.
TEST(MarkedProcesses, TheGuardEndsAStrayWhenItsStarterIsKilled) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t starter = ::fork();
  if (starter == 0) {
    // The line ends once the job has a session of its own (the sixth
    // field of its stat), so the end of the line's group cannot catch it.
    const platform::CapturedRun run = platform::RunAndCapture(
        {"/bin/sh", "-c",
         "setsid sleep 1000 >/dev/null 2>&1 & until [ \"$(cut -d' ' -f6 /proc/$!/stat)\" = $! ]; do :; done; "
         "echo $!"},
        "", milliseconds(60000));
    (void)!::write(ends[1], run.output.data(), run.output.size());
    for (;;) ::pause();
  }
  ::close(ends[1]);
  char text[32] = {};
  ASSERT_GT(::read(ends[0], text, sizeof text - 1), 0);
  ::close(ends[0]);
  const int stray = std::atoi(text);
  ASSERT_GT(stray, 1);
  // The line has ended; its stray outlives it, but not its starter.
  EXPECT_TRUE(testing_proc::Eventually([&] { return testing_proc::CommandLineOf(stray).rfind("sleep", 0) == 0; },
                                       seconds(30)));
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  testing_proc::ProcInfo info;
  EXPECT_TRUE(testing_proc::Eventually(
      [&] { return !testing_proc::ReadInfo(stray, info) || info.state == 'Z'; }, seconds(3)));
}

}  // namespace
