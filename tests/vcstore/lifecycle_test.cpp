#include "tests/vcstore/store_fixture.h"

namespace {

using Lifecycle = StoreTest;

TEST_F(Lifecycle, CreateMakesVersionOneAndRefusesMachineryAndExcludedNames) {
  HookRecorder hooks;
  mrw::File* file = Create("a.txt", "hi");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(hooks.versions, (std::vector<std::string>{"alice a.txt 0->1"}));
  EXPECT_EQ(LogLines(""), (std::vector<std::string>{"a.txt\tcreate\talice\t1" + DigestOf("hi")}));
  EXPECT_EQ(Read(Work("a.txt")), "hi");
  EXPECT_EQ(Read(Mirror("a.txt")), "hi");

  mrw::File prototype;
  for (const char* name : {"x.tmp$", "y.tombstone"}) {
    prototype.name = name;
    EXPECT_FALSE(store_->CreateVersionedFile(&prototype));
    EXPECT_EQ(store_->lastError, "reserved name: '" + std::string(name) +
                                     "' uses a machinery suffix (.tombstone / .tmp$ / .oldversions)");
  }
  prototype.name = "app.exe";
  EXPECT_FALSE(store_->CreateVersionedFile(&prototype));
  EXPECT_EQ(store_->lastError, "excluded by version-control policy [scope=all ext=allbut:default watch=on "
                               "max=209715200] — fsraw: writes it unversioned");
  EXPECT_FALSE(PathExists(Work("app.exe")));
  EXPECT_FALSE(store_->CreateVersionedFile(nullptr));
}

TEST_F(Lifecycle, CreateOverAnExistingFileContinuesItsHistory) {
  HookRecorder hooks;
  mrw::File* file = Create("a.txt", "one");
  Save(file, "two");
  EXPECT_EQ(Create("a.txt", "three"), file);  // the same node, not a fresh one
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(Read(Archive("a.txt", 2)), "two");
  EXPECT_EQ(Create("a.txt", "three"), file);  // same content: no version
  EXPECT_EQ(file->versionNumber, 3u);

  ASSERT_TRUE(store_->TombstoneFile(file));
  EXPECT_EQ(Create("a.txt", "four"), file);
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(IsTombstoned(*file));
  EXPECT_EQ(Read(Work("a.txt")), "four");
  // The tombstone copy became the archived content before "four".
  EXPECT_FALSE(PathExists(Mirror("a.txt") + TombstoneSuffix));
  EXPECT_EQ(Read(Archive("a.txt", 3)), "three");
  EXPECT_EQ(Read(Mirror("a.txt")), "four");
  EXPECT_EQ(LogLines("").back(), "a.txt\trestore\talice\t5" + DigestOf("four"));
  EXPECT_EQ(hooks.versions.back(), "alice a.txt 4->5");

  // A prototype with its own history cannot replace the file's.
  mrw::File prototype;
  prototype.name = "a.txt";
  prototype.history.push_back(VersionRecord{1, {}, {}, "", false});
  EXPECT_FALSE(store_->CreateVersionedFile(&prototype));
  EXPECT_EQ(file->versionNumber, 5u);
}

TEST_F(Lifecycle, DeleteAndUndeleteKeepEverything) {
  mrw::File* file = Create("src/a.txt", "v1");
  Save(file, "v2");
  Save(file, "v3");
  EXPECT_TRUE(store_->TombstoneFile(file));
  EXPECT_TRUE(store_->TombstoneFile(file));  // a second delete changes nothing
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(IsTombstoned(*file));
  EXPECT_EQ(file->workingBytes, "v3");
  EXPECT_FALSE(PathExists(Work("src/a.txt")));
  EXPECT_FALSE(PathExists(Mirror("src/a.txt")));
  EXPECT_EQ(Read(Mirror("src/a.txt") + TombstoneSuffix), "v3");
  EXPECT_TRUE(store_->pathIndex.Contains("src/a.txt"));

  EXPECT_TRUE(store_->UndeleteFile(file));
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(file->history.back().bytes, "v3");
  EXPECT_EQ(Read(Work("src/a.txt")), "v3");
  EXPECT_EQ(Read(Mirror("src/a.txt")), "v3");
  EXPECT_FALSE(PathExists(Mirror("src/a.txt") + TombstoneSuffix));
  EXPECT_EQ(LogLines("src"), (std::vector<std::string>{
                                 "src/a.txt\tcreate\talice\t1" + DigestOf("v1"),
                                 "src/a.txt\tmodify\talice\t2" + DigestOf("v2"),
                                 "src/a.txt\tmodify\talice\t3" + DigestOf("v3"), "src/a.txt\tdelete\talice\t4",
                                 "src/a.txt\trestore\talice\t5" + DigestOf("v3")}));
  EXPECT_TRUE(store_->UndeleteFile(file));  // live: nothing to do
  EXPECT_EQ(file->versionNumber, 5u);

  mrw::File onlyTombstone;
  onlyTombstone.name = "b.txt";
  onlyTombstone.history.push_back(VersionRecord{1, {}, {}, "", true});
  EXPECT_FALSE(store_->UndeleteFile(&onlyTombstone));
  EXPECT_EQ(store_->lastError, "no content version to restore");
  mrw::Directory folder;
  EXPECT_FALSE(store_->TombstoneFile(&folder));
  EXPECT_EQ(store_->lastError, "not a file");
}

// Every way a file dies or comes back is told once, after it is recorded;
// edits, repeated deletes and failed restores tell nothing.
TEST_F(Lifecycle, DeletesAndRestoresAreToldOnce) {
  HookRecorder hooks;
  mrw::File* a = Create("a.txt", "a1");
  Save(a, "a2");
  ASSERT_TRUE(store_->TombstoneFile(a));
  ASSERT_TRUE(store_->TombstoneFile(a));
  ASSERT_TRUE(store_->UndeleteFile(a));
  ASSERT_TRUE(store_->UndeleteFile(a));
  ASSERT_TRUE(store_->TombstoneFile(a));
  Create("a.txt", "a3");  // a new file over a deleted one continues it
  mrw::File* b = Create("b.txt", "b1");
  ASSERT_TRUE(store_->MoveVersionedFile(b, "c.txt"));
  ASSERT_TRUE(store_->MoveVersionedFile(a, "b.txt"));  // onto the deleted b.txt
  // Put back by hand while deleted: the undelete takes it as it stands.
  ASSERT_TRUE(WriteFileBytes(Work("a.txt"), "by hand"));
  ASSERT_TRUE(store_->UndeleteFile(a));
  EXPECT_EQ(hooks.states, (std::vector<std::string>{
                              "alice a.txt deleted 2->3", "alice a.txt restored 3->4", "alice a.txt deleted 4->5",
                              "alice a.txt restored 5->6", "alice b.txt deleted 1->2", "alice b.txt restored 2->3",
                              "alice a.txt deleted 6->7", "external a.txt restored 7->8"}));

  // A restore that cannot be written tells nothing.
  mrw::File* d = Create("d/x.txt", "x");
  ASSERT_TRUE(store_->TombstoneFile(d));
  ASSERT_EQ(::rmdir(Work("d").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(Work("d"), "blocker"));
  hooks.states.clear();
  EXPECT_FALSE(store_->UndeleteFile(d));
  EXPECT_EQ(hooks.states, std::vector<std::string>{});
}

TEST_F(Lifecycle, UndeleteThatCannotWriteChangesNothing) {
  mrw::File* file = Create("d/a.txt", "v1");
  ASSERT_TRUE(store_->TombstoneFile(file));
  ASSERT_EQ(::rmdir(Work("d").c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(Work("d"), "blocker"));
  EXPECT_FALSE(store_->UndeleteFile(file));
  EXPECT_EQ(store_->lastError, "restore failed: temp write failed");
  EXPECT_TRUE(IsTombstoned(*file));
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(file->workingBytes, "v1");
  EXPECT_EQ(Read(Mirror("d/a.txt") + TombstoneSuffix), "v1");
}

TEST_F(Lifecycle, TurnlogFilesKeepTheirTombstoneBesideTheWorkingFile) {
  mrw::File* file = Create("turnlog-7.md", "t");
  EXPECT_TRUE(Mirror("turnlog-7.md").empty());
  ASSERT_TRUE(store_->TombstoneFile(file));
  EXPECT_EQ(Read(Work("turnlog-7.md") + TombstoneSuffix), "t");
  ASSERT_TRUE(store_->UndeleteFile(file));
  EXPECT_EQ(Read(Work("turnlog-7.md")), "t");
  EXPECT_FALSE(PathExists(Work("turnlog-7.md") + TombstoneSuffix));
}

// A move writes no copy: the working file is renamed, the new path's log
// carries the chain after a marker naming the source and the move's
// number, and the source's copies (its archives, its last copy now its
// tombstone) stay where they are for both paths.
TEST_F(Lifecycle, MoveCarriesTheHistoryAndTombstonesTheSource) {
  mrw::File* file = Create("a.txt", "v1");
  Save(file, "v2");
  Save(file, "v3");
  EXPECT_TRUE(store_->MoveVersionedFile(file, "sub/b.txt"));
  mrw::File* moved = store_->FindFile("sub/b.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(Versions(*moved), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_TRUE(IsTombstoned(*file));
  EXPECT_EQ(Read(Work("sub/b.txt")), "v3");
  EXPECT_FALSE(PathExists(Work("a.txt")));
  EXPECT_FALSE(PathExists(Mirror("sub/b.txt")));
  EXPECT_FALSE(PathExists(ArchiveDirFor(*store_, "sub/b.txt")));
  EXPECT_EQ(Read(Archive("a.txt", 1)), "v1");
  EXPECT_EQ(Read(Archive("a.txt", 2)), "v2");
  EXPECT_EQ(Read(Mirror("a.txt") + TombstoneSuffix), "v3");
  const std::vector<std::string> carried = LogLines("sub");
  ASSERT_EQ(carried.size(), 5u);
  const std::string number = carried[0].substr(carried[0].rfind('\t') + 1);
  EXPECT_EQ(carried[0], "sub/b.txt\tcarried-from:a.txt\talice\t" + number);
  EXPECT_EQ(std::vector<std::string>(carried.begin() + 1, carried.end()),
            (std::vector<std::string>{"sub/b.txt\tcreate\talice\t1" + DigestOf("v1"),
                                      "sub/b.txt\tmodify\talice\t2" + DigestOf("v2"),
                                      "sub/b.txt\tmodify\talice\t3" + DigestOf("v3"),
                                      "sub/b.txt\tmove\talice\t3" + DigestOf("v3")}));
  const std::vector<std::string> source = LogLines("");
  ASSERT_GE(source.size(), 2u);
  EXPECT_EQ(source[source.size() - 2], "a.txt\tmoved-to:sub/b.txt\talice\t" + number);
  EXPECT_EQ(source.back(), "a.txt\tdelete\talice\t4");
}

TEST_F(Lifecycle, MoveRefusals) {
  mrw::File* a = Create("a.txt", "a");
  Create("b.txt", "b");
  EXPECT_FALSE(store_->MoveVersionedFile(a, "a.txt"));
  EXPECT_EQ(store_->lastError, "source and destination are the same");
  EXPECT_FALSE(store_->MoveVersionedFile(a, "b.txt"));
  EXPECT_EQ(store_->lastError, "destination 'b.txt' already exists — fs:rm it first, or fs:copy to keep its history");
  EXPECT_FALSE(store_->MoveVersionedFile(nullptr, "c.txt"));
  EXPECT_EQ(store_->lastError, "not a file");
}

TEST_F(Lifecycle, MoveOntoADeletedFileKeepsBothArchiveChains) {
  mrw::File* a = Create("a.txt", "a1");
  Save(a, "a2");
  mrw::File* b = Create("b.txt", "b1");
  Save(b, "b2");
  Save(b, "b3");
  ASSERT_TRUE(store_->TombstoneFile(b));
  EXPECT_TRUE(store_->MoveVersionedFile(a, "b.txt"));
  // b's chain continues: its versions, its delete, then the moved bytes.
  mrw::File* moved = store_->FindFile("b.txt");
  EXPECT_EQ(moved, b);
  EXPECT_EQ(Versions(*moved), (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(moved->workingBytes, "a2");
  EXPECT_EQ(Versions(*a), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_TRUE(IsTombstoned(*a));
  // b's archives 1 and 2 stay, its tombstone joins them as 3; a's copies
  // stay a's.
  EXPECT_EQ(Read(Archive("b.txt", 1)), "b1");
  EXPECT_EQ(Read(Archive("b.txt", 2)), "b2");
  EXPECT_EQ(Read(Archive("b.txt", 3)), "b3");
  EXPECT_FALSE(PathExists(Archive("b.txt", 4)));
  EXPECT_EQ(Read(Archive("a.txt", 1)), "a1");
  EXPECT_EQ(Read(Mirror("a.txt") + TombstoneSuffix), "a2");
  EXPECT_FALSE(PathExists(Mirror("b.txt") + TombstoneSuffix));
  EXPECT_EQ(Read(Work("b.txt")), "a2");
}

TEST_F(Lifecycle, MoveThatCannotBeDoneChangesNothing) {
  mrw::File* file = Create("a.txt", "v1");
  Save(file, "v2");
  ASSERT_TRUE(WriteFileBytes(Work("blocked"), "plain file"));
  EXPECT_FALSE(store_->MoveVersionedFile(file, "blocked/b.txt"));
  EXPECT_EQ(store_->lastError, "move failed: could not move '" + Work("a.txt") + "' to 'blocked/b.txt'");
  EXPECT_FALSE(IsTombstoned(*file));
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_FALSE(store_->pathIndex.Contains("blocked/b.txt"));
  EXPECT_EQ(Read(Work("a.txt")), "v2");
  EXPECT_FALSE(PathExists(Mirror("a.txt") + TombstoneSuffix));

  // A history that cannot be written stops the move before anything moved.
  const std::string log = JoinPath(MirrorBase(*store_), DirectoryEvolutionLogName);
  const std::string lines = Read(log);
  ASSERT_TRUE(RemoveFile(log));
  ASSERT_TRUE(MakeDirectories(log));
  EXPECT_FALSE(store_->MoveVersionedFile(file, "c.txt"));
  EXPECT_EQ(store_->lastError, "move failed: the history of 'a.txt' cannot be written");
  EXPECT_FALSE(PathExists(Work("c.txt")));
  EXPECT_EQ(Read(Work("a.txt")), "v2");
  EXPECT_EQ(Read(Mirror("a.txt")), "v2");
  EXPECT_FALSE(IsTombstoned(*file));
  EXPECT_FALSE(store_->pathIndex.Contains("c.txt"));
  ASSERT_EQ(::rmdir(log.c_str()), 0);
  ASSERT_TRUE(WriteFileBytes(log, lines));
}

TEST_F(Lifecycle, RestoreWorkingCopyDropsUnrecordedChanges) {
  mrw::File* file = Create("a.txt", "v1");
  file->workingBytes = "scratch";
  file->versionNumber = 9;
  EXPECT_TRUE(store_->RestoreWorkingCopy(file));
  EXPECT_EQ(file->workingBytes, "v1");
  EXPECT_EQ(file->versionNumber, 1u);
  mrw::File empty;
  EXPECT_FALSE(store_->RestoreWorkingCopy(&empty));
  ASSERT_TRUE(store_->TombstoneFile(file));
  EXPECT_TRUE(store_->RestoreWorkingCopy(file));
  EXPECT_EQ(file->workingBytes, "");
}

}  // namespace
