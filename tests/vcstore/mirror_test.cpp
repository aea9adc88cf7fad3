#include <sys/stat.h>

#include <set>
#include <thread>

#include "support/paths.h"
#include "tests/vcstore/store_fixture.h"

namespace {

using MirrorWriter = StoreTest;

// A number once handed out is never handed out again, not even when its
// copy is gone (removed newest copies included: the index remembers them),
// so every copy keeps the number its version is matched by.
TEST_F(MirrorWriter, ArchiveNumbersAreNeverReused) {
  mrw::File* file = Create("a.txt", "v1");
  Save(file, "v2");
  Save(file, "v3");
  ASSERT_TRUE(RemoveFile(Archive("a.txt", 1)));
  Save(file, "v4");
  EXPECT_EQ(Read(Archive("a.txt", 1)), "<missing>");
  EXPECT_EQ(Read(Archive("a.txt", 2)), "v2");
  EXPECT_EQ(Read(Archive("a.txt", 3)), "v3");
  EXPECT_EQ(Read(Mirror("a.txt")), "v4");
  ASSERT_TRUE(RemoveFile(Archive("a.txt", 3)));
  Save(file, "v5");
  EXPECT_EQ(Read(Archive("a.txt", 3)), "<missing>");
  EXPECT_EQ(Read(Archive("a.txt", 4)), "v4");
  EXPECT_EQ(HighestIndexedArchive(ArchiveDirFor(*store_, "a.txt")), 4);
}

TEST_F(MirrorWriter, ScopeEditedSeedsTheArchiveWithTheLoadedBytes) {
  store_->policy.scope = 1;
  // A file as the loader leaves it: one record, no mirror copy.
  auto loaded = std::make_unique<mrw::File>();
  loaded->name = "l.txt";
  loaded->workingBytes = "loaded";
  loaded->versionNumber = 1;
  loaded->history.push_back(VersionRecord{1, {}, {}, "loaded", false});
  loaded->history.back().uncopied = true;  // as the load leaves it: no copy, no line
  mrw::File* file = loaded.get();
  store_->pathIndex.Put(std::move(loaded));
  EXPECT_TRUE(Save(file, "edited"));
  EXPECT_EQ(Read(Archive("l.txt", 1)), "loaded");
  EXPECT_EQ(Read(Mirror("l.txt")), "edited");
  // A file created in the store (one record) archives nothing.
  Create("n.txt", "new");
  EXPECT_FALSE(PathExists(ArchiveDirFor(*store_, "n.txt")));
  EXPECT_EQ(Read(Mirror("n.txt")), "new");
}

TEST_F(MirrorWriter, ScopeAllWithoutMirrorCopyArchivesNothing) {
  mrw::File* file = Create("a.txt", "v1");
  ASSERT_TRUE(RemoveFile(Mirror("a.txt")));
  Save(file, "v2");
  EXPECT_FALSE(PathExists(Archive("a.txt", 1)));
  EXPECT_EQ(Read(Mirror("a.txt")), "v2");
}

TEST_F(MirrorWriter, TurnlogFilesAndCacheModeHaveNoMirror) {
  mrw::File* file = Create("logs/turnlog-7.md", "t1");
  Save(file, "t2");
  EXPECT_EQ(Read(Work("logs/turnlog-7.md")), "t2");
  EXPECT_EQ(MirrorPathFor(*store_, "logs/turnlog-7.md"), "");
  EXPECT_EQ(ArchiveDirFor(*store_, "logs/turnlog-7.md"), "");
  EXPECT_FALSE(PathExists(JoinPath(MirrorBase(*store_), "logs")));
  store_->policy.cachewt = true;
  EXPECT_EQ(MirrorBase(*store_), "");
  EXPECT_EQ(MirrorPathFor(*store_, "a.txt"), "");
}

TEST_F(MirrorWriter, MirrorKeysKeepRootsApart) {
  VcStore spaced("cli");
  spaced.setDiskRoot("/tmp/a b");
  VcStore underscored("cli");
  underscored.setDiskRoot("/tmp/a_b");
  EXPECT_NE(MirrorBase(spaced), MirrorBase(underscored));
  EXPECT_EQ(ParentPath(MirrorBase(spaced)), data_.path() + "/.versioncontrol");
  EXPECT_EQ(BaseName(MirrorBase(spaced)), SafeFileKey("/tmp/a b"));
  // A root inside the executable's folder keeps its nested rest as the key.
  VcStore local("cli");
  local.setDiskRoot(ExeDirectory() + "/proj/src");
  EXPECT_EQ(MirrorBase(local), data_.path() + "/.versioncontrol/proj/src");
  // A root inside whose rest spells an outside root's key gets a mirror of
  // its own.
  VcStore lookalike("cli");
  lookalike.setDiskRoot(ExeDirectory() + "/" + SafeFileKey("/tmp/a b"));
  EXPECT_NE(MirrorBase(lookalike), MirrorBase(spaced));
  VcStore none("cli");
  EXPECT_EQ(MirrorBase(none), "");
}

TEST_F(MirrorWriter, ListingArchivedVersions) {
  const std::string folder = work_ / "arch";
  ASSERT_TRUE(MakeDirectories(folder));
  for (const char* name : {"a.txt.xx10", "a.txt.xx2", "a.txt.xx0", "a.txt.xxB", "b.txt.xx1", "a.txt.xx3.tmp$",
                           "a.txt.xx-4", "a.txt.xx 5"}) {
    ASSERT_TRUE(WriteFileBytes(JoinPath(folder, name), "x"));
  }
  const auto listed = ListArchivedVersions(folder, "a.txt");
  std::vector<std::int32_t> numbers;
  for (const auto& entry : listed) numbers.push_back(entry.first);
  EXPECT_EQ(numbers, (std::vector<std::int32_t>{2, 5, 10}));
  EXPECT_EQ(listed.front().second, folder + "/a.txt.xx2");
  EXPECT_TRUE(ListArchivedVersions(work_ / "missing", "a.txt").empty());
}

TEST_F(MirrorWriter, FindVersionContentTakesTheOldestMatch) {
  mrw::File file;
  file.history = {VersionRecord{1, {}, {}, "one", false}, VersionRecord{2, {}, {}, "two", false},
                  VersionRecord{2, {}, {}, "again", false}};
  ASSERT_NE(FindVersionContent(file, 2), nullptr);
  EXPECT_EQ(*FindVersionContent(file, 2), "two");
  EXPECT_EQ(FindVersionContent(file, 9), nullptr);
}

TEST_F(MirrorWriter, ReplacedWorkingFileKeepsItsPermissions) {
  ASSERT_TRUE(WriteFileBytes(Work("run.sh"), "#!/bin/sh\n"));
  ASSERT_EQ(::chmod(Work("run.sh").c_str(), 0750), 0);
  mrw::File* file = Create("run.sh", "#!/bin/sh\necho hi\n");
  struct stat info {};
  ASSERT_EQ(::stat(Work("run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  Save(file, "#!/bin/sh\necho bye\n");
  ASSERT_EQ(::stat(Work("run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

// Two stores of one root (as two processes would hold them) write the same
// file at once: the mirror lock keeps every replaced copy in the archive.
TEST_F(MirrorWriter, ConcurrentWritersNeverLoseAnArchivedCopy) {
  VcStore other("bob");
  other.setDiskRoot(work_.path());
  constexpr int kWrites = 40;
  auto writer = [](VcStore* store, char tag) {
    mrw::File file;
    file.name = "shared.txt";
    for (int i = 0; i < kWrites; ++i) {
      file.workingBytes = std::string(1, tag) + std::to_string(i);
      EXPECT_TRUE(store->CheckInFile(&file, false)) << store->lastError;
    }
  };
  std::thread first(writer, store_.get(), 'A');
  std::thread second(writer, &other, 'B');
  first.join();
  second.join();
  // Each store takes the other's writes for outside edits and records them
  // too, so a content may be archived twice; none is ever missing.
  std::set<std::string> seen;
  for (const auto& archived : ListArchivedVersions(ArchiveDirFor(*store_, "shared.txt"), "shared.txt")) {
    seen.insert(Read(archived.second));
  }
  seen.insert(Read(Mirror("shared.txt")));
  std::set<std::string> written;
  for (int i = 0; i < kWrites; ++i) {
    for (char tag : {'A', 'B'}) written.insert(std::string(1, tag) + std::to_string(i));
  }
  EXPECT_EQ(seen, written);
}

}  // namespace
