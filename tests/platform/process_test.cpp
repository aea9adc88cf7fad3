#include "platform/process.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "temp_folder.h"

namespace {

using std::chrono::milliseconds;

platform::CapturedRun Shell(const std::string& line, const std::string& folder = "",
                            milliseconds limit = milliseconds(20000)) {
  return platform::RunAndCapture({"/bin/sh", "-c", line}, folder, limit);
}

bool GroupGoneWithin(int group, milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (platform::ProcessGroupAlive(group)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

TEST(RunAndCapture, CapturesBothStreamsAndTheExitCode) {
  testing_files::TempFolder tmp;
  platform::CapturedRun run = Shell("echo out; echo err >&2; pwd; exit 7", tmp.path());
  EXPECT_FALSE(run.launchFailed);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.output, "out\nerr\n" + tmp.path() + "\n");
  EXPECT_EQ(run.exitCode, 7u);
  EXPECT_GT(run.processId, 0);

  run = Shell("cat; echo done");  // standard input is at its end at once
  EXPECT_EQ(run.output, "done\n");
  run = Shell("kill -TERM $$");
  EXPECT_EQ(run.exitCode, 128u + SIGTERM);
  // The program runs in a session and group of its own.
  run = Shell("ps -o pgid= -p $$ | tr -d ' '; ps -o sid= -p $$ | tr -d ' '");
  EXPECT_EQ(run.output, std::to_string(run.processId) + "\n" + std::to_string(run.processId) + "\n");
}

TEST(RunAndCapture, TheChildGetsDefaultSignals) {
  // A resident ignores SIGPIPE; its children must not inherit that.
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const platform::CapturedRun run = Shell("yes | head -n 1");
  sigaction(SIGPIPE, &previous, nullptr);
  EXPECT_EQ(run.output, "y\n");
  EXPECT_EQ(run.exitCode, 0u);
}

TEST(RunAndCapture, ATimeOutKillsTheWholeGroup) {
  const auto start = std::chrono::steady_clock::now();
  const platform::CapturedRun run =
      Shell("echo started; sleep 60 & sleep 60 & wait", "", milliseconds(500));
  // Well short of the sleeps, however loaded the machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_TRUE(run.timedOut);
  EXPECT_EQ(run.output, "started\n");
  EXPECT_TRUE(GroupGoneWithin(run.processId, milliseconds(30000)));
}

TEST(RunAndCapture, AnEscapedHolderOfThePipeCostsAtMostTheGrace) {
  // The background process leaves the group and keeps the output pipe for
  // a minute: a run that waited for it would reach the 20 s limit, far
  // beyond the grace and whatever a loaded machine adds to it.
  testing_files::TempFolder tmp;
  const std::string pidFile = tmp / "holder";
  const auto start = std::chrono::steady_clock::now();
  const platform::CapturedRun run = Shell("setsid sh -c 'echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " +
                                          pidFile + "; exec sleep 60' & echo quick");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.output, "quick\n");
  EXPECT_LT(took, std::chrono::seconds(15));
  // The holder is in a session of its own: ended here.
  pid_t holder = 0;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       holder == 0 && std::chrono::steady_clock::now() < until;) {
    if (std::FILE* file = std::fopen(pidFile.c_str(), "r")) {
      if (std::fscanf(file, "%d", &holder) != 1) holder = 0;
      std::fclose(file);
    }
    if (holder == 0) std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_GT(holder, 0);
  ::kill(holder, SIGKILL);
}

TEST(RunAndCapture, NothingTheProgramStartedOutlivesTheRun) {
  const auto start = std::chrono::steady_clock::now();
  const platform::CapturedRun run = Shell("sleep 300 & sleep 300 & echo started");
  EXPECT_EQ(run.output, "started\n");
  EXPECT_EQ(run.exitCode, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Killed before the run returned; a starved machine may take a moment to
  // carry the kill out.
  EXPECT_TRUE(GroupGoneWithin(run.processId, milliseconds(30000)));
}

// Whoever runs lines may die by SIGKILL: the group goes with it.
TEST(RunAndCapture, TheGroupDiesWithTheProcessThatStartedIt) {
  testing_files::TempFolder tmp;
  const std::string pidFile = tmp / "pid";
  const pid_t runner = ::fork();
  if (runner == 0) {
    platform::RunAndCapture({"/bin/sh", "-c", "echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " + pidFile +
                                                  "; sleep 300; true"},
                            "", milliseconds(60000));
    ::_exit(0);
  }
  ASSERT_GT(runner, 0);
  pid_t shell = 0;
  for (int i = 0; i < 6000 && shell == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
    if (std::FILE* file = std::fopen(pidFile.c_str(), "r")) {
      if (std::fscanf(file, "%d", &shell) != 1) shell = 0;
      std::fclose(file);
    }
  }
  ASSERT_GT(shell, 0);
  const pid_t group = ::getpgid(shell);
  ASSERT_GT(group, 0);
  ::kill(runner, SIGKILL);
  ::waitpid(runner, nullptr, 0);
  EXPECT_TRUE(GroupGoneWithin(group, milliseconds(30000)));
}

TEST(RunAndCapture, AStoppingProcessEndsEveryGroupAndStartsNoMore) {
  // Stopping is for good, so it runs in a child process of its own; the
  // folder is this process's, as the child ends without removing anything.
  testing_files::TempFolder tmp;
  EXPECT_EXIT(
      {
        const std::string up = tmp / "up";
        platform::CapturedRun running;
        std::thread line([&] { running = Shell("touch " + up + "; exec sleep 300"); });
        // Stopped once the line's program runs: a loaded machine may take a
        // while to start it.
        for (int i = 0; i < 6000 && ::access(up.c_str(), F_OK) != 0; ++i) std::this_thread::sleep_for(milliseconds(10));
        const auto start = std::chrono::steady_clock::now();
        platform::EndAllProcessGroups();
        line.join();
        // Well short of the run's 20 s limit, however loaded the machine.
        const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
        const platform::CapturedRun later = Shell("echo never");
        const bool refused = later.launchFailed && later.error == ECANCELED && later.output.empty();
        std::_Exit(quick && GroupGoneWithin(running.processId, milliseconds(30000)) && refused ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RunAndStream, OutputArrivesWhileTheProgramRunsWithoutALimit) {
  testing_files::TempFolder tmp;
  const std::string go = tmp / "go";
  // The program waits for a file the sink makes on its first line: output
  // that only came at the end would never let it finish.
  platform::StreamedRunSettings settings;
  settings.environment = {"LC_ALL=C.UTF-8", "MW_STREAM_TEST=yes"};
  std::string seen;
  const platform::CapturedRun run = platform::RunAndStream(
      {"/bin/sh", "-c", "echo \"first $MW_STREAM_TEST $LC_ALL\"; while [ ! -e " + go + " ]; do sleep 0.02; done; "
                        "echo second; exit 3"},
      settings, [&](const char* data, std::size_t size) {
        seen.append(data, size);
        if (seen.find('\n') == std::string::npos) return;
        if (std::FILE* made = std::fopen(go.c_str(), "w")) std::fclose(made);
      });
  EXPECT_FALSE(run.launchFailed);
  EXPECT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitCode, 3u);
  EXPECT_EQ(seen, "first yes C.UTF-8\nsecond\n");
  EXPECT_EQ(run.output, "");
}

TEST(RunAndStream, FindProgramOnPathTakesOnlyAbsoluteFolders) {
  testing_files::TempFolder tmp;
  testing_files::EnvGuard env;
  ASSERT_TRUE(env.Chdir(tmp.path()));
  for (const char* folder : {"rel", "abs", "plain"}) ::mkdir((tmp / folder).c_str(), 0700);
  for (const char* file : {"rel/tool", "abs/tool", "tool"}) {
    std::FILE* made = std::fopen((tmp / file).c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    ::chmod((tmp / file).c_str(), 0755);
  }
  std::FILE* plain = std::fopen((tmp / "plain/tool").c_str(), "w");
  std::fclose(plain);  // not executable
  env.Set("PATH", "::rel:" + tmp.path() + "/plain:" + tmp.path() + "/abs/");
  EXPECT_EQ(platform::FindProgramOnPath("tool"), tmp.path() + "/abs/tool");
  EXPECT_EQ(platform::FindProgramOnPath("abs/tool"), "");
  EXPECT_EQ(platform::FindProgramOnPath("missing"), "");
  env.Set("PATH", "rel:.");
  EXPECT_EQ(platform::FindProgramOnPath("tool"), "");
}

TEST(RunAndCapture, ReportsWhatCouldNotStart) {
  platform::CapturedRun run = platform::RunAndCapture({"/no/such/program"}, "", milliseconds(1000));
  EXPECT_TRUE(run.launchFailed);
  EXPECT_EQ(run.error, ENOENT);
  run = Shell("echo hi", "/no/such/folder");
  EXPECT_TRUE(run.launchFailed);
  EXPECT_EQ(run.error, ENOENT);
  run = platform::RunAndCapture({}, "", milliseconds(1000));
  EXPECT_TRUE(run.launchFailed);
}

}  // namespace
