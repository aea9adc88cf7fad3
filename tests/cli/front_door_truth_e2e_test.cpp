// The front door through the real mw and a real resident: prose never runs
// as a shell command, shell lines leave no process behind (after the line,
// after a shutdown, after a kill -9 of the resident), and words of
// subsystems that are not built say so with exit code 1. The documented
// examples have a test of their own (documented_examples_e2e_test.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "platform/process.h"

using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0 ? "" : "\"" + text + "\" does not begin with \"" + prefix + "\"";
}

struct Found {
  pid_t pid;
  pid_t group;
  pid_t parent;
};

// A thread joined however the test ends.
class JoiningThread {
 public:
  template <typename F>
  explicit JoiningThread(F body) : thread_(std::move(body)) {}
  ~JoiningThread() { thread_.join(); }

 private:
  std::thread thread_;
};

// A command line without the "--start-report <n>" that a client adds last
// to the resident it starts (the number differs from start to start).
std::string WithoutStartReport(std::string cmdline) {
  const std::string option = std::string(1, '\0') + "--start-report" + '\0';
  const std::size_t at = cmdline.rfind(option);
  if (at != std::string::npos && cmdline.find('\0', at + option.size()) + 1 == cmdline.size()) cmdline.erase(at + 1);
  return cmdline;
}

// The processes whose command line is exactly these words (a started
// resident's without its start report); zombies are left out.
std::vector<Found> ProcessesRunning(const std::vector<std::string>& words) {
  std::string wanted;
  for (const std::string& word : words) wanted += word + '\0';
  std::vector<Found> found;
  // A process that ends while it is looked at reads as empty, never throws.
  for (const testing_proc::ProcInfo& info : testing_proc::AllProcesses())
    if (info.state != 'Z' &&
        WithoutStartReport(testing_proc::ReadAll("/proc/" + std::to_string(info.pid) + "/cmdline")) == wanted)
      found.push_back({info.pid, info.pgrp, info.ppid});
  return found;
}

// Waits until a process with these words runs; {0, 0, 0} when none came.
Found AwaitProcess(const std::vector<std::string>& words, int timeoutMs = 60000) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    auto found = ProcessesRunning(words);
    if (!found.empty()) return found[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {0, 0, 0};
}

bool GoneWithin(const std::vector<std::string>& words, pid_t group, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (ProcessesRunning(words).empty() && !platform::ProcessGroupAlive(group)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A sleep that no other test or program of the machine runs.
std::vector<std::string> UniqueSleep(int salt) {
  return {"sleep", std::to_string(3000 + (getpid() % 5000) * 10 + salt)};
}

}  // namespace

TEST(FrontDoorTruth, ProseNeverReachesTheShellAndOurVerbsWin) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string canary = world.work() + "/canary";
  const std::vector<std::string> prose = {
      "explain why `touch " + canary + "` matters",
      "explain why $(touch " + canary + ") matters",
      "explain this\ntouch " + canary,
      "note it; touch " + canary,
      "echo it | touch " + canary,
      "echo it > " + canary,
      "echo it & touch " + canary,
      "cd /tmp; touch " + canary,
  };
  for (const std::string& line : prose) {
    MwRun run = world.Run(port, {line});
    EXPECT_EQ(run.exitCode, 1) << line;
    EXPECT_EQ(StartsWith(testing_mw::WithoutNotices(run.err), "ERROR: "), "") << line;
  }
  EXPECT_FALSE(Exists(canary));

  // Verbs with a body that holds shell syntax save it: no program named
  // write, touch or view runs, and no file appears beside the client or
  // the resident.
  EXPECT_EQ(StartsWith(world.Run(port, {"write notes.txt content: if (a < b) return;"}).out, "OK: "), "");
  EXPECT_EQ(StartsWith(world.Run(port, {"touch t.txt content: x > y"}).out, "OK: "), "");
  EXPECT_EQ(world.Run(port, {"view notes.txt"}).out, "if (a < b) return;");
  EXPECT_EQ(world.Run(port, {"cat t.txt"}).out, "x > y");
  for (const std::string& folder : {world.work(), std::string(MW_BINARY).substr(0, std::string(MW_BINARY).rfind('/'))}) {
    for (const char* name : {"y", "t.txt", "x", "content:", "notes.txt"}) {
      EXPECT_FALSE(Exists(folder + "/" + name)) << folder << "/" << name;
    }
  }

  // The line reaches /bin/sh as one operand after "--": "-c" is a command,
  // not an option of the shell.
  MwRun dashC = world.Run(port, {"!-c"});
  EXPECT_NE(dashC.out.find("-c: not found"), std::string::npos) << dashC.out;
  EXPECT_NE(dashC.out.find("[exit 127]"), std::string::npos) << dashC.out;
  EXPECT_EQ(world.Run(port, {"!echo $0"}).out, "OK: shell output:\n/bin/sh\n");
  EXPECT_EQ(world.Run(port, {"--version"}).out, "Marrowin 1.0.11\n");
}

TEST(FrontDoorTruth, ShellLinesLeaveNoProcessBehind) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());

  // A background job ends with its line.
  const std::vector<std::string> background = UniqueSleep(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(world.Run(port, {"!" + background[0] + " " + background[1] + " & echo started"}).out,
            "OK: shell output:\nstarted\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));  // the sleep lasts 50 min or more
  // Killed before the answer; a starved machine may take a moment to carry the kill out.
  EXPECT_TRUE(testing_proc::Eventually([&] { return ProcessesRunning(background).empty(); }, std::chrono::seconds(60)));

  // A line still running when the resident is told to stop ends with it.
  {
    const std::vector<std::string> running = UniqueSleep(2);
    JoiningThread client([&] { world.Run(port, {"!" + running[0] + " " + running[1]}); });
    const Found line = AwaitProcess(running);
    ASSERT_GT(line.pid, 0);
    EXPECT_TRUE(testing_mw::StopResident(port, world.conf()));
    EXPECT_TRUE(GoneWithin(running, line.group, 60000));
  }

  // A resident killed outright takes its lines' processes with it. (Its
  // watchdogs are forks of it: the resident is the one whose parent is not
  // another of them.)
  const std::vector<std::string> orphan = UniqueSleep(3);
  JoiningThread client([&] { world.Run(port, {"!" + orphan[0] + " " + orphan[1] + "; echo never"}); });
  const Found line = AwaitProcess(orphan);
  ASSERT_GT(line.pid, 0);
  const auto mws = ProcessesRunning(
      {MW_BINARY, "boot", "--port", std::to_string(port), "--conf", world.conf(), "--started-from", world.work()});
  std::vector<pid_t> residents;
  for (const Found& candidate : mws) {
    const bool forked = std::any_of(mws.begin(), mws.end(), [&](const Found& other) { return other.pid == candidate.parent; });
    if (!forked) residents.push_back(candidate.pid);
  }
  ASSERT_EQ(residents.size(), 1u);
  kill(residents[0], SIGKILL);
  EXPECT_TRUE(GoneWithin(orphan, line.group, 60000));
}

// Lines queued behind a long one wait for their turn however long it takes,
// and each client prints its own answer (the resident keeps every waiting
// connection alive).
TEST(FrontDoorTruth, QueuedLinesEachPrintTheirOwnAnswer) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  ASSERT_EQ(world.Run(port, {"!true"}).exitCode, 0);
  std::vector<MwRun> runs(3);
  {
    std::vector<std::unique_ptr<JoiningThread>> clients;
    for (int i = 0; i < 3; ++i) {
      clients.push_back(std::make_unique<JoiningThread>(
          [&, i] { runs[i] = world.Run(port, {"!sleep 1; echo line" + std::to_string(i)}); }));
    }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].exitCode, 0) << i;
    EXPECT_EQ(runs[i].out, "OK: shell output:\nline" + std::to_string(i) + "\n") << i;
  }
}

TEST(FrontDoorTruth, LinesOverTheLimitAreRefusedWithExitOne) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  MwRun run = world.Run(port, {}, Input::kText, "write big.txt content: " + std::string(1048576, 'a') + "\n");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(testing_mw::WithoutNotices(run.err), "ERROR: command too large (limit 1 MiB)\n");
}

// A relative data root means the folder it names from where mw runs, and the
// resident a client starts gets it absolute: two clients in two folders that
// name the same folder reach one resident state. Nothing of it is written
// where the clients stand or beside the executable.
TEST(FrontDoorTruth, ARelativeDataRootIsOneRootFromEveryFolder) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string sub = world.work() + "/sub";
  mkdir(sub.c_str(), 0700);
  const std::string relative = "../" + world.conf().substr(world.conf().rfind('/') + 1);
  const auto runIn = [&](const std::string& folder, const std::string& conf, const std::string& line) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    const pid_t pid = world.Start({"/bin/sh", "-c", "cd \"$1\" && exec \"$0\" --port \"$2\" --conf \"$3\" \"$4\"",
                                   MW_BINARY, folder, std::to_string(port), conf, line},
                                  out[1], err[1], open("/dev/null", O_RDONLY | O_CLOEXEC));
    std::string text;
    char buffer[4096];
    long n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    close(err[0]);
    waitpid(pid, nullptr, 0);
    return text;
  };
  EXPECT_EQ(StartsWith(runIn(world.work(), relative, "write rel.txt content: one"), "OK: "), "");
  EXPECT_EQ(runIn(sub, "../" + relative, "read rel.txt"), "one");
  // The resident started for the line serves the folder it came from.
  EXPECT_EQ(ProcessesRunning({MW_BINARY, "boot", "--port", std::to_string(port), "--conf", world.conf(), "--started-from",
                              world.work()})
                .empty(),
            false);
  const std::string exeFolder = std::string(MW_BINARY).substr(0, std::string(MW_BINARY).rfind('/'));
  for (const std::string& folder : {world.work(), sub, exeFolder}) EXPECT_FALSE(Exists(folder + "/.Marrowin")) << folder;
  // Read against another folder, the text would name another root.
  for (const std::string& folder : {sub, exeFolder}) EXPECT_FALSE(Exists(folder + "/" + relative)) << folder;
  EXPECT_TRUE(Exists(world.conf() + "/.Marrowin"));
}
