#include "platform/worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "process_scan.h"
#include "temp_folder.h"

namespace {

using std::chrono::milliseconds;
using testing_proc::Eventually;

std::string OwnMarker() { return std::string(platform::kWorkerMarker) + "=" + std::to_string(getpid()) + ":"; }

bool NothingMarkedLeft() { return testing_proc::MarkedProcesses(OwnMarker()).empty(); }
bool NoZombieLeft() { return testing_proc::ZombieChildrenOf(getpid()).empty(); }

platform::WorkerStart ShellWorker(const std::string& line, const std::string& label = "w") {
  platform::WorkerLaunch launch;
  launch.argv = {"/bin/sh", "-c", line};
  launch.label = label;
  return platform::StartWorker(launch);
}

class Workers : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_TRUE(Eventually(NothingMarkedLeft, milliseconds(5000)));
    EXPECT_TRUE(Eventually(NoZombieLeft, milliseconds(5000)));
  }
};

TEST_F(Workers, StartInASessionOfTheirOwnWithOnlyTheThreeStandardDescriptors) {
  testing_files::TempFolder tmp;
  platform::WorkerLaunch launch;
  // ls alone, not in a pipe: while the shell sets up a pipe it holds the
  // pipe's ends itself, and a listing taken then would count them too.
  launch.argv = {"sh", "-c", "ls /proc/$$/fd; read x; echo \"in=[$x] at=$(pwd) v=$EXTRA\"; sleep 30"};
  launch.folder = tmp.path();
  launch.environment = {"EXTRA=given"};
  launch.outputPath = tmp / "worker.log";
  launch.label = "alpha";
  const platform::WorkerStart start = platform::StartWorker(launch);
  ASSERT_NE(start.id, 0u) << start.error;
  ASSERT_TRUE(Eventually([&] { return testing_proc::ReadAll(tmp / "worker.log").find("in=") != std::string::npos; },
                         milliseconds(5000)));
  testing_proc::ProcInfo info;
  ASSERT_TRUE(testing_proc::ReadInfo(start.pid, info));
  EXPECT_EQ(info.pgrp, start.pid);
  EXPECT_EQ(info.session, start.pid);
  EXPECT_EQ(testing_proc::ReadAll(tmp / "worker.log"), "0\n1\n2\nin=[] at=" + tmp.path() + " v=given\n");
  EXPECT_TRUE(platform::WorkerRunning(start.id));
  EXPECT_TRUE(platform::WorkerLabelRunning("alpha"));
  EXPECT_FALSE(platform::WorkerLabelRunning("beta"));
  platform::EndWorker(start.id);
  EXPECT_FALSE(platform::WorkerRunning(start.id));
  EXPECT_TRUE(platform::WaitWorkerReaped(start.id, milliseconds(30000)));
}

TEST_F(Workers, EndingOneEndsItsGroupAndTheDescendantsThatLeftIt) {
  // A child in the group, a grandchild that made its own session.
  const platform::WorkerStart start = ShellWorker("sleep 300 & setsid sleep 301 & wait");
  ASSERT_NE(start.id, 0u);
  ASSERT_TRUE(Eventually([] { return testing_proc::MarkedProcesses(OwnMarker()).size() == 3; }, milliseconds(5000)));
  platform::EndWorker(start.id);
  EXPECT_TRUE(platform::WaitWorkerReaped(start.id, milliseconds(30000)));
  // Signalled by then; a starved machine may take a moment to carry a kill out.
  EXPECT_TRUE(Eventually([&] { return testing_proc::GroupMembers(start.pid).empty(); }, milliseconds(60000)));
}

TEST_F(Workers, ALeaderThatEndsByItselfTakesWhatItLeftWithIt) {
  const platform::WorkerStart start = ShellWorker("sleep 300 & setsid sleep 301 & sleep 0.3; exit 0");
  ASSERT_NE(start.id, 0u);
  EXPECT_TRUE(platform::WaitWorkerReaped(start.id, milliseconds(30000)));
  EXPECT_FALSE(platform::WorkerRunning(start.id));
}

TEST_F(Workers, OneThatIgnoresTheAskIsKilledAfterTheGrace) {
  const platform::WorkerStart start = ShellWorker("trap '' TERM; sleep 300 & while :; do sleep 0.05; done");
  ASSERT_NE(start.id, 0u);
  ASSERT_TRUE(Eventually([&] { return testing_proc::InSignalMask(start.pid, "SigIgn", SIGTERM); }, milliseconds(30000)));
  const auto asked = std::chrono::steady_clock::now();
  platform::EndWorker(start.id);
  EXPECT_TRUE(platform::WaitWorkerReaped(start.id, platform::kWorkerGrace + milliseconds(30000)));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, platform::kWorkerGrace - milliseconds(100));
}

// Many ended together: their strays are swept in shared passes, each by its
// own marker, and every one is reaped with nothing of it left running, while
// a worker that was not asked keeps running with its stray.
TEST_F(Workers, ManyEndedAtOnceAreEachReapedWithTheirStrays) {
  constexpr int kCount = 12;
  std::vector<platform::WorkerStart> started;
  // Each: the shell, a child in its group, a grandchild in a session of its own.
  for (int i = 0; i < kCount; ++i) started.push_back(ShellWorker("sleep 300 & setsid sleep 303 & wait", "many"));
  const platform::WorkerStart kept = ShellWorker("sleep 300 & setsid sleep 304 & wait", "kept");
  for (const platform::WorkerStart& start : started) ASSERT_NE(start.id, 0u) << start.error;
  ASSERT_NE(kept.id, 0u);
  ASSERT_TRUE(Eventually([] { return testing_proc::MarkedProcesses(OwnMarker()).size() == 3 * (kCount + 1); },
                         milliseconds(10000)));
  for (const platform::WorkerStart& start : started) platform::EndWorker(start.id);
  for (const platform::WorkerStart& start : started)
    EXPECT_TRUE(platform::WaitWorkerReaped(start.id, milliseconds(30000)));
  const std::string keptMarker = OwnMarker() + std::to_string(kept.id);
  // The ended ones' strays were signalled; a starved machine may take a
  // moment to carry the kills out.
  EXPECT_TRUE(Eventually([] { return testing_proc::MarkedProcesses(OwnMarker()).size() == 3u; }, milliseconds(60000)));
  EXPECT_EQ(testing_proc::MarkedProcesses(keptMarker).size(), 3u);
  EXPECT_TRUE(platform::WorkerRunning(kept.id));
  platform::EndWorker(kept.id);
  EXPECT_TRUE(platform::WaitWorkerReaped(kept.id, milliseconds(30000)));
}

TEST_F(Workers, AnUnknownProgramIsAFailureWithItsReason) {
  platform::WorkerLaunch launch;
  launch.argv = {"/nonexistent/program"};
  const platform::WorkerStart start = platform::StartWorker(launch);
  EXPECT_EQ(start.id, 0u);
  EXPECT_EQ(start.error, ENOENT);
  EXPECT_EQ(platform::StartWorker(platform::WorkerLaunch{}).error, ENOENT);
  platform::EndWorker(12345678);  // an unknown id is ignored
}

// Last in this file: after EndAllWorkers nothing starts in this process.
TEST_F(Workers, EndingAllSharesOneGraceAndRefusesNewOnes) {
  platform::WorkerStart stubborn = ShellWorker("trap '' TERM; while :; do sleep 0.05; done");
  platform::WorkerStart plain = ShellWorker("setsid sleep 302 & sleep 300");
  platform::WorkerStart third = ShellWorker("sleep 300");
  ASSERT_NE(stubborn.id * plain.id * third.id, 0u);
  ASSERT_TRUE(Eventually([&] { return testing_proc::InSignalMask(stubborn.pid, "SigIgn", SIGTERM); }, milliseconds(30000)));
  const auto asked = std::chrono::steady_clock::now();
  platform::EndAllWorkers(milliseconds(800));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, milliseconds(10000));  // the sleeps would take 300 s
  EXPECT_EQ(platform::WorkerCount(), 0u);
  EXPECT_EQ(ShellWorker("true").error, ECANCELED);
}

}  // namespace
