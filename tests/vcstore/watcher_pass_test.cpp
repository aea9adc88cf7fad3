// Single watcher passes run on the test's thread: the delete step's guards,
// failed modifies, and when a pass may trust a file's status.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "tests/platform/file_size_cap.h"
#include "tests/vcstore/watcher_fixture.h"

namespace {

namespace fs = std::filesystem;

class WatcherPassTest : public WatcherTest {
 protected:
  void Load() { ASSERT_TRUE(LoadEnrolledDirectory(*store_)); }
  std::size_t ArchiveCount(const std::string& rel) {
    return ListArchivedVersions(ArchiveDirFor(*store_, rel), BaseName(rel)).size();
  }
};

TEST_F(WatcherPassTest, TheDeleteStepNeverMovesAFileThatStillExists) {
  Load();
  Write(Work(".hidden/kept.txt"), "never walked");  // a file the walk cannot see
  Create("link.txt", "becomes a link");
  Create("busy.txt", "replaced by a user's file");
  Create("gone.txt", "deleted outside");
  ASSERT_TRUE(RemoveFile(Work("link.txt")));
  fs::create_symlink("nowhere", Work("link.txt"));
  // A name like a temp file's beside it is a user's file, never a sign of
  // a write in progress: every writer renames over the name it replaces, so
  // a file being written never goes missing.
  ASSERT_TRUE(RemoveFile(Work("busy.txt")));
  Write(Work("busy.txt.tmp$"), "mine");
  ASSERT_TRUE(RemoveFile(Work("gone.txt")));
  Write(Work("new.txt"), "a file for the one gone");  // one store file more met, one fewer

  WatcherPass(*store_);
  EXPECT_EQ(State("new.txt"), "v1 external live a file for the one gone");
  EXPECT_EQ(State(".hidden/kept.txt"), "-");
  EXPECT_EQ(Read(Work(".hidden/kept.txt")), "never walked");
  // A link standing where the file was is the file's delete; the link
  // itself stays where it is.
  EXPECT_EQ(State("link.txt"), "v2 external deleted becomes a link");
  EXPECT_EQ(fs::symlink_status(Work("link.txt")).type(), fs::file_type::symlink);
  EXPECT_EQ(Read(Mirror("link.txt") + TombstoneSuffix), "becomes a link");
  EXPECT_EQ(State("busy.txt"), "v2 external deleted replaced by a user's file");
  EXPECT_EQ(State("busy.txt.tmp$"), "-");
  EXPECT_EQ(Read(Work("busy.txt.tmp$")), "mine");
  EXPECT_EQ(State("gone.txt"), "v2 external deleted deleted outside");
  EXPECT_EQ(Read(Mirror("gone.txt") + TombstoneSuffix), "deleted outside");

  // A root that cannot be listed says nothing about what is gone.
  const std::string away = work_.path() + ".away";
  fs::rename(work_.path(), away);
  WatcherPass(*store_);
  fs::rename(away, work_.path());
  EXPECT_EQ(State("new.txt"), "v1 external live a file for the one gone");
}

TEST_F(WatcherPassTest, FilesInAFolderThatCannotBeListedAreNotDeleted) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  Load();
  Create("locked/a.txt", "a");
  ASSERT_EQ(::chmod(Work("locked").c_str(), 0), 0);
  WatcherPass(*store_);
  ::chmod(Work("locked").c_str(), 0755);
  EXPECT_EQ(State("locked/a.txt"), "v1 alice live a");
  EXPECT_EQ(Read(Work("locked/a.txt")), "a");
}

// Blocks one target of a modify (the archive folder, by a file at its name,
// or the mirror copy, by a cap on file sizes that its new bytes exceed),
// runs passes, unblocks it, runs one more.
struct BlockedWrite {
  const char* what;
  const char* message;
};

TEST_F(WatcherPassTest, AFailedModifyKeepsItsBaselineAndChangesNothing) {
  // Larger than the cap; the warning told on standard error fits below it.
  const std::string fresh = "new" + std::string(4096, '.');
  for (const BlockedWrite& blocked :
       {BlockedWrite{"archive", "watch archive failed for 'a.txt' — keeping baseline, will retry"},
        BlockedWrite{"mirror", "watch mirror refresh failed for 'a.txt' — keeping baseline, will retry"}}) {
    SCOPED_TRACE(blocked.what);
    store_ = std::make_unique<VcStore>("alice");
    store_->setDiskRoot(work_.path());
    fs::remove_all(work_.path() + "/a.txt");
    fs::remove_all(MirrorBase(*store_));
    Load();
    Create("a.txt", "old");
    const bool archive = std::string(blocked.what) == "archive";
    const std::string target = ArchiveDirFor(*store_, "a.txt");
    if (archive) Write(target, "a file where the archive folder belongs");
    Write(Work("a.txt"), fresh);
    std::optional<testing_files::FileSizeCap> cap;
    if (!archive) cap.emplace(1024);
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 3; ++pass) WatcherPass(*store_);
    // Told once on standard error, retried silently by every later pass.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("warning: ") + blocked.message + "\n");
    EXPECT_EQ(store_->lastError, blocked.message);
    EXPECT_EQ(State("a.txt"), "v1 alice live old");
    // Nothing is left half done: the copy it would replace is back in place.
    EXPECT_EQ(ArchiveCount("a.txt"), 0u);
    EXPECT_EQ(Read(Mirror("a.txt")), "old");

    if (archive) fs::remove_all(target);
    cap.reset();
    WatcherPass(*store_);
    EXPECT_EQ(State("a.txt"), "v2 external live " + fresh);
    EXPECT_EQ(ArchiveCount("a.txt"), 1u);
    EXPECT_EQ(Read(Archive("a.txt", 1)), "old");
    EXPECT_EQ(Read(Mirror("a.txt")), fresh);
  }
}

TEST_F(WatcherPassTest, AQuietPassTrustsOnlyAStatusThatCannotHideAChange) {
  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  Write(Work("quiet.txt"), "aaaa");
  fs::last_write_time(Work("quiet.txt"), longAgo);
  store_->watchTiming.statusDoubtMs = 500;
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // quiet.txt's change time is past doubt too
  Write(Work("fresh.txt"), "bbbb");
  Load();
  // fresh.txt is read right after its change: its read is dated at the
  // change, as a quick machine reads it (a loaded one may read it later than
  // the doubt, and then rightly trusts its status).
  {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    auto& seen = store_->FindFile("fresh.txt")->lastRead;
    seen.readAtNs = std::max(seen.mtimeNs, seen.ctimeNs);
  }
  // Let the RAM copies drift from the disk without any change on disk:
  // only a pass that reads a file can notice.
  auto drift = [&](const char* rel) {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    store_->FindFile(rel)->workingBytes = "zzzz";
  };
  drift("quiet.txt");
  drift("fresh.txt");
  WatcherPass(*store_);
  EXPECT_EQ(State("quiet.txt"), "v1 loaded live zzzz") << "read although its status was unchanged";
  // Read right after its last change: always read again.
  EXPECT_EQ(State("fresh.txt"), "v2 external live bbbb");

  WatcherPass(*store_, true);
  EXPECT_EQ(State("quiet.txt"), "v2 external live aaaa");

  // Same size, same inode, the old modification time put back: the change
  // time tells.
  ASSERT_TRUE(WriteFileBytes(Work("quiet.txt"), "cccc"));
  fs::last_write_time(Work("quiet.txt"), longAgo);
  WatcherPass(*store_);
  EXPECT_EQ(State("quiet.txt"), "v3 external live cccc");
}

}  // namespace

namespace {

// A tree large enough that the load spreads its reads and its first mirror
// copies, and the pass its status calls and reads, over several threads.
TEST_F(WatcherPassTest, ALargeTreeFindsEachKindOfChange) {
  constexpr int kFiles = 17000;
  for (int i = 0; i < kFiles; ++i) {
    std::string rel = "d";
    rel += std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt";
    if (i < 50) {
      ASSERT_TRUE(MakeDirectories(ParentPath(Work(rel))));
    }
    ASSERT_TRUE(WriteFileBytes(Work(rel), std::to_string(i)));
  }
  Load();
  ASSERT_EQ(store_->ingest.filesIngested, static_cast<std::uint64_t>(kFiles));
  ASSERT_TRUE(RemoveFile(Work("d7/f7.txt")));
  ASSERT_TRUE(WriteFileBytes(Work("d8/f8.txt"), "changed"));
  Write(Work("d9/new.txt"), "new");
  WatcherPass(*store_);
  EXPECT_EQ(State("d7/f7.txt"), "v2 external deleted 7");
  EXPECT_EQ(State("d8/f8.txt"), "v2 external live changed");
  EXPECT_EQ(State("d9/new.txt"), "v1 external live new");
  EXPECT_EQ(State("d10/f10.txt"), "v1 loaded live 10");
  EXPECT_EQ(Read(Mirror("d10/f10.txt")), "10");
  EXPECT_EQ(Read(Mirror("d8/f8.txt")), "changed");
  EXPECT_EQ(Read(Archive("d8/f8.txt", 1)), "8");
}

}  // namespace
