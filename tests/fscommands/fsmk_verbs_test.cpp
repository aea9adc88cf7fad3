// The fsmk: family: new files with their content forms, refusals of the
// store, and folder nodes that live only in the store.
#include "tests/fscommands/fs_fixture.h"

namespace {

using FsmkTest = FsFixture;

TEST_F(FsmkTest, FilesAreCreatedAtVersionOneWithTheirContent) {
  const struct {
    const char* line;
    const char* reply;
    const char* path;
    const char* content;
  } cases[] = {
      {"fsmk:file empty.txt", "OK: created file empty.txt v1", "empty.txt", ""},
      {"fsmk:new <path>with blank.txt</path><content>plain</content>", "OK: created file with blank.txt v1",
       "with blank.txt", "plain"},
      {"fsmk:create cdata.txt <content><![CDATA[a < b\n</content> kept\n]]></content>",
       "OK: created file cdata.txt v1", "cdata.txt", "a < b\n</content> kept\n"},
      {"fsmk:newfile word.txt <path>sub/element.txt</path>", "OK: created file sub/element.txt v1",
       "sub/element.txt", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.line), c.reply) << c.line;
    EXPECT_EQ(PrimaryDisk(c.path), c.content) << c.line;
    EXPECT_EQ(Run(std::string("fsstat:version <path>") + c.path + "</path>"), std::string("OK: ") + c.path + " v1");
  }
  // The element wins over the first word, which names nothing.
  EXPECT_EQ(Run("fsstat:exists word.txt"), "OK: no  (word.txt not found)");
}

TEST_F(FsmkTest, RefusalsLeaveTheStoreUnchanged) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"fsmk:file", "ERROR: usage  fsmk:file <path> [<content><![CDATA[..]]></content>]"},
      {"fsmk:touch", "ERROR: usage  fsmk:file <path> [<content><![CDATA[..]]></content>]"},
      {"fsmk:mkdir", "ERROR: usage  fsmk:dir <path>"},
      {"fsmk:File a.txt", "ERROR: unknown fsmk op 'File' (file|dir)"},
      {"fsmk:file gone.tombstone",
       "ERROR: reserved name: 'gone.tombstone' uses a machinery suffix (.tombstone / .tmp$ / .oldversions)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
  for (const char* unsafe : {"fsmk:file ../out.txt", "fsmk:file /tmp/out.txt", "fsmk:dir a//b"}) {
    EXPECT_EQ(Run(unsafe).rfind("ERROR: invalid store path", 0), 0u) << unsafe;
  }
  EXPECT_TRUE(primary_->ListPaths().empty());
  EXPECT_EQ(Disk(JoinPath(data_.path(), "out.txt")), "<missing>");
}

// The store keeps the history of a file that is created again: the new
// content is its next version, and the reply names that version.
TEST_F(FsmkTest, CreatingOverAFileContinuesItsHistory) {
  ASSERT_EQ(Run("fsmk:file a.txt <content>old</content>"), "OK: created file a.txt v1");
  EXPECT_EQ(Run("fsmk:touch a.txt"), "OK: created file a.txt v2");
  EXPECT_EQ(Run("fs:cat a.txt"), "");
  EXPECT_EQ(Run("fsvctl:open <path>a.txt</path><version>1</version>"), "old");
}

TEST_F(FsmkTest, FoldersAreStoreNodesOnly) {
  EXPECT_EQ(Run("fsmk:dir docs"), "OK: created dir docs");
  EXPECT_EQ(Run("fsmk:folder docs"), "OK: created dir docs");  // an existing folder stays
  EXPECT_EQ(Run("fsmk:newdir <path>my docs</path>"), "OK: created dir my docs");
  EXPECT_FALSE(PathExists(JoinPath(primary_->GetDiskRoot(), "docs")));
  EXPECT_EQ(Run("fsstat:exists docs"), "OK: yes  dir  docs");
  EXPECT_EQ(Run("fs:cat docs"), "ERROR: no such file: docs");
  Create("a.txt", "a");
  EXPECT_EQ(Run("fs:copy a.txt docs"), "ERROR: destination is a directory: docs");
  // A file is never turned into a folder.
  EXPECT_EQ(Run("fsmk:dir a.txt"), "ERROR: a file already exists at a.txt");
  EXPECT_EQ(Run("fs:cat a.txt"), "a");
}

}  // namespace
