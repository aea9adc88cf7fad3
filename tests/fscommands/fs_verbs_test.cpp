// The fs: family over a real primary store: read, tombstone and restore,
// move and copy with their history rules.
#include "tests/fscommands/fs_fixture.h"

namespace {

using FsVerbsTest = FsFixture;

std::size_t VersionCount(VcStore& store, const std::string& path) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  const mrw::File* file = store.FindFile(path);
  return file == nullptr ? 0 : file->history.size();
}

TEST_F(FsVerbsTest, WrittenContentReadsBackExactly) {
  Create("a.txt", "line one\nline two");
  Create("empty.txt", "");
  EXPECT_EQ(Run(Checkin("a.txt", "x < y\n</content> stays\n")), "OK: checked in a.txt v2");
  EXPECT_EQ(Run("fs:cat a.txt"), "x < y\n</content> stays\n");
  EXPECT_EQ(Run("fs:read a.txt"), "x < y\n</content> stays\n");
  EXPECT_EQ(Run("fs:cat empty.txt"), "");
  EXPECT_EQ(PrimaryDisk("a.txt"), "x < y\n</content> stays\n");
  EXPECT_EQ(Run("fs:cat nope.txt"), "ERROR: no such file: nope.txt");
}

TEST_F(FsVerbsTest, DeleteIsATombstoneAndRestoreBringsTheContentBack) {
  Create("a.txt", "keep\n");
  const std::string tombstoned = "OK: tombstoned a.txt (append-only; fs:restore to undo)";
  EXPECT_EQ(Run("fs:rm a.txt"), tombstoned);
  EXPECT_EQ(Run("fs:del a.txt"), tombstoned);
  EXPECT_EQ(VersionCount(*primary_, "a.txt"), 2u);
  EXPECT_EQ(PrimaryDisk("a.txt"), "<missing>");
  EXPECT_EQ(Run("fs:cat a.txt"), "ERROR: file tombstoned: a.txt (fs:restore to bring it back)");

  EXPECT_EQ(Run("fs:restore a.txt"), "OK: restored a.txt");
  EXPECT_EQ(Run("fs:cat a.txt"), "keep\n");
  EXPECT_EQ(PrimaryDisk("a.txt"), "keep\n");
  EXPECT_EQ(VersionCount(*primary_, "a.txt"), 3u);
  // Restoring a live file changes nothing.
  EXPECT_EQ(Run("fs:undelete a.txt"), "OK: restored a.txt");
  EXPECT_EQ(VersionCount(*primary_, "a.txt"), 3u);
  EXPECT_EQ(Run("fs:rm missing.txt"), "ERROR: no such file: missing.txt");
  EXPECT_EQ(Run("fs:restore missing.txt"), "ERROR: no such file: missing.txt");
}

TEST_F(FsVerbsTest, MoveCarriesTheHistory) {
  Create("a.txt", "one\n");
  ASSERT_EQ(Run(Checkin("a.txt", "two\n")), "OK: checked in a.txt v2");
  Create("live.txt", "live\n");

  EXPECT_EQ(Run("fs:mv a.txt b.txt"), "OK: moved a.txt -> b.txt (history followed)");
  EXPECT_EQ(Run("fs:cat b.txt"), "two\n");
  EXPECT_EQ(Run("fsvctl:open <path>b.txt</path><version>1</version>"), "one\n");
  EXPECT_EQ(Run("fs:cat a.txt"), "ERROR: file tombstoned: a.txt (fs:restore to bring it back)");
  EXPECT_EQ(PrimaryDisk("b.txt"), "two\n");
  EXPECT_EQ(PrimaryDisk("a.txt"), "<missing>");

  EXPECT_EQ(Run("fs:move b.txt live.txt"),
            "ERROR: destination 'live.txt' already exists \xe2\x80\x94 fs:rm it first, or fs:copy to keep its history");
  EXPECT_EQ(Run("fs:cat b.txt"), "two\n");
  // Onto a tombstoned path the move goes through and continues that
  // path's chain: its versions, its delete, the moved bytes.
  EXPECT_EQ(Run("fs:rename b.txt a.txt"),
            "OK: moved b.txt -> a.txt (v4 of a.txt, whose history continues; b.txt keeps its own, deleted)");
  EXPECT_EQ(Run("fs:cat a.txt"), "two\n");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>1</version>"), "one\n");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>4</version>"), "two\n");
  EXPECT_EQ(Run("fsvctl:open <path>b.txt</path><version>2</version>"), "two\n");
  EXPECT_EQ(Run("fs:cat b.txt"), "ERROR: file tombstoned: b.txt (fs:restore to bring it back)");
  EXPECT_EQ(Run("fs:move a.txt a.txt"), "ERROR: source and destination are the same");
}

TEST_F(FsVerbsTest, CopyMakesANewFileOrContinuesTheDestinationsHistory) {
  Create("src.txt", "source\n");
  ASSERT_EQ(Run(Checkin("src.txt", "source v2\n")), "OK: checked in src.txt v2");
  Create("dst.txt", "old\n");

  EXPECT_EQ(Run("fs:cp src.txt new.txt"), "OK: copied src.txt -> new.txt (v1, new versioned file)");
  EXPECT_EQ(Run("fs:cat new.txt"), "source v2\n");
  EXPECT_EQ(VersionCount(*primary_, "new.txt"), 1u);  // the source's history is not copied

  const std::string onto = "OK: copied src.txt -> dst.txt (v2; incoming copy replaced the working bytes)";
  EXPECT_EQ(Run("fs:copy src.txt dst.txt"), onto);
  EXPECT_EQ(Run("fsvctl:open <path>dst.txt</path><version>1</version>"), "old\n");
  EXPECT_EQ(PrimaryDisk("dst.txt"), "source v2\n");
  // Identical bytes make no new version.
  EXPECT_EQ(Run("fs:copy src.txt dst.txt"), onto);

  ASSERT_EQ(Run("fs:rm src.txt").rfind("OK: tombstoned", 0), 0u);
  EXPECT_EQ(Run("fs:copy src.txt other.txt"), "ERROR: source is tombstoned: src.txt (fs:restore it first)");
  EXPECT_EQ(Run("fs:cat other.txt"), "ERROR: no such file: other.txt");
}

TEST_F(FsVerbsTest, ARefusedCopyLeavesTheDestinationAsItWas) {
  Create("src.txt", "incoming\n");
  Create("dst.txt", "theirs\n");
  ASSERT_EQ(As("bob", "fsvctl:checkout <path>dst.txt</path>"), "OK: checked out dst.txt");
  EXPECT_EQ(As("alice", "fs:copy src.txt dst.txt"), "ERROR: file is locked (bob)");
  EXPECT_EQ(Run("fs:cat dst.txt"), "theirs\n");
  EXPECT_EQ(PrimaryDisk("dst.txt"), "theirs\n");
  EXPECT_EQ(VersionCount(*primary_, "dst.txt"), 1u);

  {
    std::lock_guard<std::recursive_mutex> hold(primary_->lock);
    auto folder = std::make_unique<mrw::Directory>();
    folder->name = "folder";
    primary_->pathIndex.Put(std::move(folder));
  }
  EXPECT_EQ(Run("fs:copy src.txt folder"), "ERROR: destination is a directory: folder");
  EXPECT_EQ(Run("fs:cat folder"), "ERROR: no such file: folder");
  EXPECT_EQ(Run("fs:rm folder"), "ERROR: no such file: folder");
}

// A name with a control byte (made outside) is typed in the escaped
// spelling the listings show, on every verb; a name that holds such text
// literally is still taken as typed.
TEST_F(FsVerbsTest, EscapedSpellingReachesANameWithAControlByte) {
  Create("tab\tname.txt", "one\n");
  Create("lit\\x09.txt", "literal\n");
  const std::string spelled = "tab\\x09name.txt";
  EXPECT_EQ(Run(Checkin(spelled, "two\n")), "OK: checked in tab\tname.txt v2");
  EXPECT_EQ(Run("fsvctl:open <path>" + spelled + "</path><version>1</version>"), "one\n");
  EXPECT_EQ(Run("fs:cat " + spelled), "two\n");
  EXPECT_NE(Run("fsvctl:diff <path>" + spelled + "</path><a>1</a><b>2</b>").find("[+] two"), std::string::npos);
  EXPECT_NE(Run("fsvctl:log <path>" + spelled + "</path>").find("(2 versions)"), std::string::npos);
  const std::string listed = Run("fsstat:paths");
  EXPECT_NE(listed.find("\t" + spelled + "\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("tab\tname"), std::string::npos) << listed;
  EXPECT_EQ(Run("fs:cat lit\\x09.txt"), "literal\n");

  ASSERT_EQ(Run("fs:rm " + spelled).rfind("OK: tombstoned", 0), 0u);
  EXPECT_EQ(PrimaryDisk("tab\tname.txt"), "<missing>");
  ASSERT_EQ(Run("fs:restore " + spelled), "OK: restored tab\tname.txt");
  EXPECT_EQ(PrimaryDisk("tab\tname.txt"), "two\n");
  ASSERT_EQ(Run("fs:move " + spelled + " plain.txt").rfind("OK: moved", 0), 0u);
  EXPECT_EQ(PrimaryDisk("plain.txt"), "two\n");
  // Back onto the deleted name: its chain continues.
  ASSERT_EQ(Run("fs:move plain.txt " + spelled).rfind("OK: moved", 0), 0u);
  EXPECT_EQ(VersionCount(*primary_, "tab\tname.txt"), 6u);
  EXPECT_EQ(PrimaryDisk("tab\tname.txt"), "two\n");
  // What names nothing is typed text still: a new name never gets the byte.
  EXPECT_EQ(Run("fs:cat new\\x09.txt"), "ERROR: no such file: new\\x09.txt");
  EXPECT_EQ(Run("fsvctl:log <path>raw\tname.txt</path>").rfind("ERROR: invalid store path 'raw\\x09name.txt'", 0), 0u);
}

}  // namespace
