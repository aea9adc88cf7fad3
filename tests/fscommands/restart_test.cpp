// What the verbs did is on disk: a primary store loaded again from its data
// root, under a new console, answers with the same contents and histories.
#include "tests/fscommands/fs_fixture.h"
#include "vcstore/loader.h"

namespace {

class RestartTest : public FsFixture {
 protected:
  // A new console over a new primary store loaded from disk, as a restarted
  // resident builds them.
  void Restart() {
    console_.reset();
    primary_.reset();
    primary_ = std::make_unique<VcStore>("cli");
    primary_->setRelativePath("fs");
    ASSERT_TRUE(LoadEnrolledDirectory(*primary_)) << primary_->lastError;
    console_ = std::make_unique<Console>(primary_.get());
  }
};

TEST_F(RestartTest, ContentsHistoriesAndTombstonesSurviveARestart) {
  Restart();
  Create("a.txt", "one\n");
  ASSERT_EQ(Run(Checkin("a.txt", "two\n")), "OK: checked in a.txt v2");
  ASSERT_EQ(Run(Checkin("a.txt", "three\n")), "OK: checked in a.txt v3");
  ASSERT_EQ(Run("fsvctl:revert <path>a.txt</path><version>1</version>"), "OK: reverted a.txt to v1 (now v4)");
  Create("b.txt", "bee\n");
  ASSERT_EQ(Run(Checkin("b.txt", "bee 2\n")), "OK: checked in b.txt v2");
  ASSERT_EQ(Run("fs:move b.txt sub/c.txt"), "OK: moved b.txt -> sub/c.txt (history followed)");
  ASSERT_EQ(Run("fs:copy a.txt d.txt"), "OK: copied a.txt -> d.txt (v1, new versioned file)");
  Create("e.txt", "gone\n");
  ASSERT_EQ(Run("fs:rm e.txt"), "OK: tombstoned e.txt (append-only; fs:restore to undo)");

  Restart();
  EXPECT_EQ(Run("fs:cat a.txt"), "one\n");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>2</version>"), "two\n");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>3</version>"), "three\n");
  EXPECT_NE(Run("fsvctl:log <path>a.txt</path>").find("  v4  cli  "), std::string::npos);
  EXPECT_EQ(Run("fs:cat sub/c.txt"), "bee 2\n");
  EXPECT_EQ(Run("fsvctl:open <path>sub/c.txt</path><version>1</version>"), "bee\n");
  EXPECT_EQ(Run("fs:cat b.txt"), "ERROR: file tombstoned: b.txt (fs:restore to bring it back)");
  EXPECT_EQ(Run("fs:cat d.txt"), "one\n");
  EXPECT_EQ(Run("fs:cat e.txt"), "ERROR: file tombstoned: e.txt (fs:restore to bring it back)");
  EXPECT_EQ(Run("fs:restore e.txt"), "OK: restored e.txt");
  EXPECT_EQ(Run("fs:cat e.txt"), "gone\n");

  Restart();
  EXPECT_EQ(Run("fs:cat e.txt"), "gone\n");
}

}  // namespace
