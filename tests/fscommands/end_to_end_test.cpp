// The file verbs as a user reaches them: the real mw binary, forwarding each
// line to a resident on a free loopback port with a temporary data root.
// The first line starts the resident; every resident is stopped when the
// test ends (ResidentGuard), and a stop in the middle shows that what the
// verbs did survives a restart.
#include <gtest/gtest.h>

#include <string>

#include "support/disk_io.h"
#include "support/paths.h"
#include "tests/cli/mw_process.h"
#include "tests/server/test_server.h"
#include "vcstore/diff.h"

namespace {

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

class EndToEndTest : public ::testing::Test {
 protected:
  // What mw printed for one command line given as a single word.
  std::string Mw(const std::string& line) {
    MwRun run = world_.Run(port_, {line});
    EXPECT_TRUE(run.finished) << line << "\n" << run.err;
    // A failed answer is on standard error, with exit status 1.
    EXPECT_EQ(run.exitCode, testing_mw::StatusOfAnswer(run)) << line << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }
  // The bytes of a file of the primary store's working tree.
  std::string Disk(const std::string& rel) const {
    std::string bytes;
    return ReadFileBytes(JoinPath(world_.conf(), "fs/" + rel), bytes) ? bytes : std::string("<missing>");
  }
  void StopResident() { ASSERT_TRUE(testing_mw::StopResident(port_, world_.conf())); }

  static std::string Checkin(const std::string& path, const std::string& content) {
    return "fsvctl:checkin <path>" + path + "</path><content><![CDATA[" + content + "]]></content>";
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
};

TEST_F(EndToEndTest, FileVerbsThroughAResidentSurviveItsRestart) {
  ASSERT_EQ(Mw("fsmk:file <path>a.txt</path><content><![CDATA[one\n]]></content>"), "OK: created file a.txt v1\n");
  EXPECT_EQ(world_.Run(port_, {"fs:cat", "a.txt"}).out, "one\n");

  EXPECT_EQ(Mw("fsvctl:checkout <path>a.txt</path>"), "OK: checked out a.txt\n");
  EXPECT_EQ(Mw(Checkin("a.txt", "two\nx < y\n")), "OK: checked in a.txt v2\n");
  EXPECT_EQ(Mw("fs:cat a.txt"), "two\nx < y\n");
  EXPECT_EQ(Disk("a.txt"), "two\nx < y\n");
  EXPECT_EQ(Mw("fsvctl:revert <path>a.txt</path><version>1</version>"), "OK: reverted a.txt to v1 (now v3)\n");
  EXPECT_EQ(Mw("fs:cat a.txt"), "one\n");
  EXPECT_EQ(Mw("fsvctl:diff <path>a.txt</path><a>1</a><b>2</b>"),
            RenderFileDiff("a.txt", 1, "one\n", "a.txt", 2, "two\nx < y\n"));

  EXPECT_EQ(Mw("fs:move a.txt b.txt"), "OK: moved a.txt -> b.txt (history followed)\n");
  EXPECT_EQ(Mw("fs:copy b.txt c.txt"), "OK: copied b.txt -> c.txt (v1, new versioned file)\n");
  EXPECT_EQ(Mw("fs:rm c.txt"), "OK: tombstoned c.txt (append-only; fs:restore to undo)\n");
  EXPECT_EQ(Mw("fs:cat c.txt"), "ERROR: file tombstoned: c.txt (fs:restore to bring it back)\n");
  EXPECT_EQ(Mw("fs:rm ../escape.txt").rfind("ERROR: invalid store path '../escape.txt'", 0), 0u);

  StopResident();
  // The next line starts a new resident, which loads the store from disk.
  EXPECT_EQ(Mw("fs:cat b.txt"), "one\n");
  EXPECT_NE(Mw("fsvctl:log <path>b.txt</path>").find("(3 versions)"), std::string::npos);
  EXPECT_EQ(Mw("fsvctl:open <path>b.txt</path><version>2</version>"), "two\nx < y\n");
  EXPECT_EQ(Mw("fs:cat a.txt"), "ERROR: file tombstoned: a.txt (fs:restore to bring it back)\n");
  EXPECT_EQ(Mw("fs:cat c.txt"), "ERROR: file tombstoned: c.txt (fs:restore to bring it back)\n");
  EXPECT_EQ(Mw("fs:restore c.txt"), "OK: restored c.txt\n");
  EXPECT_EQ(Mw("fs:cat c.txt"), "one\n");
  EXPECT_EQ(Disk("c.txt"), "one\n");
}

}  // namespace
