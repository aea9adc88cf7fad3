// Two residents on one data root: the first owns the stores, the second
// forwards its command lines to it and takes the data root over when it
// dies. Every version either one answered OK for is kept, under one
// numbering, through a kill -9 and a restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/text.h"
#include "tests/cli/mw_process.h"
#include "tests/cli/resident_pid.h"
#include "tests/server/test_server.h"

namespace fs = std::filesystem;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

class TwoResidents : public ::testing::Test {
 protected:
  std::string Mw(std::uint16_t port, const std::string& line) {
    testing_mw::MwRun run = world_.Run(port, {line});
    EXPECT_TRUE(run.finished) << line;
    return run.out;
  }

  pid_t ResidentPid(std::uint16_t port) const { return testing_mw::ResidentPid(world_.conf(), port); }

  // fsvctl:log's version lines of the path, without their times.
  std::vector<std::string> Versions(std::uint16_t port, const std::string& path) {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLinesRaw(Mw(port, "fsvctl:log <path>" + path + "</path>"))) {
      if (!HasPrefix(line, "  v")) continue;
      const std::size_t author = line.find("  ", 3);
      const std::size_t time = line.find("  ", author + 2);
      lines.push_back(line.substr(2, author - 2) + " " + line.substr(author + 2, time - author - 2));
    }
    return lines;
  }

  MwWorld world_;
  std::uint16_t owner_ = testing_server::FreePort();
  std::uint16_t second_ = testing_server::FreePort();
  ResidentGuard ownerGuard_{owner_, world_.conf()};
  ResidentGuard secondGuard_{second_, world_.conf()};
  std::string project_ = world_.work() + "/project";
};

TEST_F(TwoResidents, TheSecondForwardsToTheOwnerAndTakesOverWhenItDies) {
  while (second_ == owner_) second_ = testing_server::FreePort();
  fs::create_directories(project_);
  ASSERT_TRUE(HasPrefix(Mw(owner_, "enroll " + project_ + " watch=on"), "OK: enrolled ")) << Mw(owner_, "vc:list");
  const std::string made = Mw(owner_, "fsmk:file <path>f.txt</path><content>A-1</content>");
  ASSERT_TRUE(HasPrefix(made, "OK")) << made;
  // The second resident starts on its port and serves the same stores
  // through the owner: one numbering.
  EXPECT_EQ(Mw(second_, "fsvctl:checkin <path>f.txt</path><content>B-2</content>"),
            "OK: checked in f.txt v2 (in " + project_ + ")\n");
  EXPECT_EQ(Trim(Mw(owner_, "fs:cat f.txt")), "B-2");
  // What the owner answers comes back as it would print it: a file's exact
  // bytes, and an error on standard error with its status.
  EXPECT_EQ(Mw(second_, "fs:cat f.txt"), "B-2");
  const testing_mw::MwRun missing = world_.Run(second_, {"fs:cat no-such.txt"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err.rfind("ERROR", 0), 0u) << missing.err;
  {
    // Saved whole, as an editor saves: a truncated file seen before its
    // bytes arrive (a slow machine) would be a version of its own.
    std::ofstream(world_.work() + "/f.txt.new", std::ios::binary | std::ios::trunc) << "W-3";
  }
  fs::rename(world_.work() + "/f.txt.new", project_ + "/f.txt");
  for (int i = 0; i < 600 && Trim(Mw(second_, "fs:cat f.txt")) != "W-3"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(Trim(Mw(second_, "fs:cat f.txt")), "W-3");

  // The owner dies; the second takes the data root over and serves it.
  const pid_t owner = ResidentPid(owner_);
  ASSERT_GT(owner, 0);
  ASSERT_EQ(::kill(owner, SIGKILL), 0);
  for (int i = 0; i < 6000 && fs::exists("/proc/" + std::to_string(owner)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Mw(second_, "fsvctl:checkin <path>f.txt</path><content>B-4</content>"),
            "OK: checked in f.txt v4 (in " + project_ + ")\n");
  const std::vector<std::string> expected = {"v1 cli", "v2 cli", "v3 external", "v4 cli"};
  EXPECT_EQ(Versions(second_, "f.txt"), expected);

  // A restart on the first port finds every version it or the other said OK for.
  ASSERT_TRUE(testing_mw::StopResident(second_, world_.conf()));
  EXPECT_EQ(Versions(owner_, "f.txt"), expected);
  for (const auto& [number, bytes] : std::vector<std::pair<int, std::string>>{{1, "A-1"}, {2, "B-2"}, {3, "W-3"}, {4, "B-4"}}) {
    EXPECT_EQ(Trim(Mw(owner_, "fsvctl:open <path>f.txt</path><version>" + std::to_string(number) + "</version>")),
              bytes);
  }
}

}  // namespace
