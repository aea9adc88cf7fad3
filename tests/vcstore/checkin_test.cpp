#include "tests/vcstore/store_fixture.h"

namespace {

using CheckIn = StoreTest;

TEST_F(CheckIn, VersionsGrowAndReachDiskMirrorAndLog) {
  HookRecorder hooks;
  mrw::File file;
  file.name = "src/a.cpp";
  file.workingBytes = "one";
  ASSERT_TRUE(store_->CheckInFile(&file, false)) << store_->lastError;
  EXPECT_EQ(file.versionNumber, 1u);
  EXPECT_EQ(AuthorText(file.author()), "alice");
  EXPECT_TRUE(Save(&file, "two"));
  EXPECT_TRUE(Save(&file, "three"));
  EXPECT_EQ(Versions(file), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(Read(Work("src/a.cpp")), "three");
  EXPECT_EQ(Read(Mirror("src/a.cpp")), "three");
  EXPECT_EQ(Read(Archive("src/a.cpp", 1)), "one");
  EXPECT_EQ(Read(Archive("src/a.cpp", 2)), "two");
  EXPECT_FALSE(PathExists(Work("src/a.cpp") + ".tmp$"));
  EXPECT_FALSE(PathExists(Mirror("src/a.cpp") + ".tmp$"));
  EXPECT_EQ(LogLines("src"), (std::vector<std::string>{"src/a.cpp\tcreate\talice\t1" + DigestOf("one"),
                                                       "src/a.cpp\tmodify\talice\t2" + DigestOf("two"),
                                                       "src/a.cpp\tmodify\talice\t3" + DigestOf("three")}));
  EXPECT_EQ(hooks.versions, (std::vector<std::string>{"alice src/a.cpp 0->1", "alice src/a.cpp 1->2",
                                                      "alice src/a.cpp 2->3"}));
  EXPECT_EQ(store_->lastError, "");
}

TEST_F(CheckIn, UnchangedBytesMakeNoVersionButStillHandTheLockOn) {
  HookRecorder hooks;
  mrw::File* file = Create("a.txt", "same");
  store_->lockTable["a.txt"] = "alice";
  store_->waitQueues["a.txt"].push_back("bob");
  EXPECT_TRUE(Save(file, "same"));
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(PathExists(Archive("a.txt", 1)));
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "bob");
  EXPECT_EQ(hooks.grants, (std::vector<std::string>{"bob a.txt"}));
  EXPECT_EQ(store_->waitQueues.count("a.txt"), 0u);
}

TEST_F(CheckIn, DeletedFileComesBackOnlyWithContent) {
  mrw::File* file = Create("a.txt", "x");
  ASSERT_TRUE(store_->TombstoneFile(file));
  EXPECT_TRUE(Save(file, ""));
  EXPECT_TRUE(IsTombstoned(*file));
  EXPECT_TRUE(Save(file, "back"));
  EXPECT_FALSE(IsTombstoned(*file));
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(Read(Work("a.txt")), "back");
}

TEST_F(CheckIn, AnotherAuthorsLockRefusesUnlessForcedAndForcingFlagsTheFileForGood) {
  mrw::File* file = Create("a.txt", "v1");
  store_->lockTable["a.txt"] = "bob";
  store_->waitQueues["a.txt"] = {"carol", "dave"};
  EXPECT_FALSE(Save(file, "v2"));
  EXPECT_EQ(store_->lastError, "file is locked (bob)");
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "bob");
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1}));

  EXPECT_TRUE(Save(file, "v2", true));
  EXPECT_EQ(store_->lastError, "dirty check-in over bob's lock — merge required (both parties)");
  EXPECT_EQ(store_->LockHolderOf("a.txt"), "carol");
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2}));

  store_->lockTable.erase("a.txt");
  EXPECT_TRUE(Save(file, "v3"));
  EXPECT_EQ(store_->lastError, "merge required (file was flagged dirty by an earlier op)");
  EXPECT_EQ(store_->dirtySet.count("a.txt"), 1u);
}

TEST_F(CheckIn, FailedWorkingWriteTakesTheVersionBack) {
  mrw::File* file = Create("d/a.txt", "v1");
  store_->lockTable["d/a.txt"] = "alice";
  // The file's folder turns into a plain file: nothing can be written there.
  ASSERT_TRUE(RemoveFile(Work("d/a.txt")));
  ASSERT_EQ(::rmdir(Work("d").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(Work("d"), "blocker"));
  EXPECT_FALSE(Save(file, "v2"));
  EXPECT_EQ(store_->lastError, "temp write failed");
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(file->versionNumber, 1u);
  EXPECT_EQ(store_->LockHolderOf("d/a.txt"), "");
}

// A version counts only with its copy in the mirror: a check-in whose copy
// cannot be written fails and leaves the disk as it was.
TEST_F(CheckIn, MirrorFailureFailsTheCheckInAndChangesNothing) {
  mrw::File* file = Create("m/a.txt", "v1");
  // The archive folder's name is taken by a plain file: the old mirror copy
  // cannot be archived.
  ASSERT_TRUE(WriteFileBytes(ArchiveDirFor(*store_, "m/a.txt"), "blocker"));
  store_->author = "bob";
  EXPECT_FALSE(Save(file, "v2"));
  // The file still names the author of the version it has.
  EXPECT_EQ(AuthorText(file->author()), "alice");
  EXPECT_EQ(store_->lastError, "vc archive move failed");
  EXPECT_EQ(Read(Work("m/a.txt")), "v1");
  EXPECT_EQ(Read(Mirror("m/a.txt")), "v1");
  for (const std::string& folder : {ParentPath(Mirror("m/a.txt")), ParentPath(Work("m/a.txt"))}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().string().ends_with(".tmp$")) << entry.path();
    }
  }
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(LogLines("m"), (std::vector<std::string>{"m/a.txt\tcreate\talice\t1" + DigestOf("v1")}));
}

TEST_F(CheckIn, StoreWithoutDiskKeepsVersionsInRam) {
  VcStore ramOnly("cli");
  mrw::File file;
  file.name = "a.txt";
  file.workingBytes = "x";
  EXPECT_TRUE(ramOnly.CheckInFile(&file, false));
  EXPECT_EQ(file.versionNumber, 1u);
}

TEST_F(CheckIn, RefusalsOfNodesAndReservedNames) {
  EXPECT_FALSE(store_->CheckInFile(nullptr, false));
  mrw::Directory folder;
  EXPECT_FALSE(store_->CheckInFile(&folder, false));
  mrw::File file;
  file.name = "dir/x.tombstone";
  file.workingBytes = "x";
  EXPECT_FALSE(store_->CheckInFile(&file, false));
  EXPECT_EQ(store_->lastError,
            "reserved name: 'x.tombstone' uses a machinery suffix (.tombstone / .tmp$ / .oldversions)");
  EXPECT_FALSE(PathExists(Work("dir/x.tombstone")));
}

TEST_F(CheckIn, RefusedPathIsWrittenThroughAndAFailedWriteIsAFailure) {
  mrw::File file;
  file.name = "bin/app.exe";
  file.workingBytes = "MZ";
  store_->lastError = "stale";
  EXPECT_TRUE(store_->CheckInFile(&file, false));
  EXPECT_EQ(store_->lastError, "");
  EXPECT_EQ(Read(Work("bin/app.exe")), "MZ");
  EXPECT_TRUE(file.history.empty());
  EXPECT_EQ(MirrorBase(*store_).empty(), false);
  EXPECT_FALSE(PathExists(Mirror("bin/app.exe")));

  ASSERT_TRUE(WriteFileBytes(Work("blocked"), "plain file"));
  file.name = "blocked/app.exe";
  EXPECT_FALSE(store_->CheckInFile(&file, false));
  EXPECT_EQ(store_->lastError, "temp write failed");
}

TEST_F(CheckIn, WriteThroughNeedsAFileAndARoot) {
  mrw::Directory folder;
  EXPECT_FALSE(store_->WriteThrough(&folder));
  EXPECT_EQ(store_->lastError, "not a file");
  VcStore ramOnly("cli");
  mrw::File file;
  file.name = "a";
  ramOnly.lastError = "kept";
  EXPECT_FALSE(ramOnly.WriteThrough(&file));
  EXPECT_EQ(ramOnly.lastError, "kept");
}

}  // namespace
