// dir and ls: the active store's files, the versioned listing below a folder
// of an enrolled root, and plain disk folders outside every store.
#include "interpreter/plain_install.h"
#include "interpreter/plain_line.h"
#include "interpreter/shell_runner.h"
#include "tests/fscommands/fs_fixture.h"

namespace {

// dir and ls are plain words: the plain dispatcher hands them over.
class DirTest : public FsFixture {
 protected:
  DirTest() { InstallPlainLanguage(); }
  ~DirTest() override {
    InstallPlainDispatcher(nullptr);
    InstallFamilyHandler(VerbFamily::Dir, nullptr);
  }
};

TEST_F(DirTest, ActiveStoreListingShowsFilesOnly) {
  const std::string root = primary_->GetDiskRoot();
  EXPECT_EQ(Run("dir"), "OK: 0 file(s) in " + root + "  (f = file, t = tombstoned)\n");
  Create("b.txt", "b");
  Create("a/z.txt", "z");
  ASSERT_EQ(Run("fs:rm b.txt").rfind("OK: ", 0), 0u);
  ASSERT_EQ(Run("fsmk:dir docs"), "OK: created dir docs");
  EXPECT_EQ(Run("ls"), "OK: 2 file(s) in " + root + "  (f = file, t = tombstoned)\n  f  v1\ta/z.txt\n  t  v2\tb.txt\n");
}

TEST_F(DirTest, FoldersOfEnrolledRootsGetTheVersionedListing) {
  const std::string proj = work_ / "proj";
  VcStore& project = Enroll(proj, true);
  VcStore& other = Enroll(work_ / "other");
  for (const char* path : {"src/a.cpp", "src/b/c.cpp", "src2/d.cpp", "top.txt"}) Create(path, "x", &project);
  Create("o.txt", "o", &other);

  EXPECT_EQ(Run("dir " + proj),
            "OK: 4 file(s) in *ACTIVE* " + proj +
                "  (versioned listing)\n  f  v1\tsrc/a.cpp\n  f  v1\tsrc/b/c.cpp\n  f  v1\tsrc2/d.cpp\n  f  v1\ttop.txt\n");
  // A sibling whose name starts with the same letters is not below "src".
  EXPECT_EQ(Run("ls " + proj + "/src/"),
            "OK: 2 file(s) in *ACTIVE* " + proj + "/src  (versioned listing)\n  f  v1\tsrc/a.cpp\n  f  v1\tsrc/b/c.cpp\n");
  EXPECT_EQ(Run("dir " + work_ / "other"),
            "OK: 1 file(s) in " + work_ / "other" + "  (versioned listing)\n  f  v1\to.txt\n");
  // ".." is resolved before the roots are compared.
  EXPECT_EQ(Run("dir " + proj + "/src/../src2"),
            "OK: 1 file(s) in *ACTIVE* " + proj + "/src2  (versioned listing)\n  f  v1\tsrc2/d.cpp\n");
}

TEST_F(DirTest, OtherFoldersAreListedFromDisk) {
  const std::string plain = work_ / "plain";
  MakeDirectories(plain + "/sub");
  WriteFileBytes(plain + "/b.bin", "12345");
  WriteFileBytes(plain + "/A.txt", "");
  MakeDirectories(work_ / "empty");
  const std::string header = "OK: unindexed disk listing (not version-controlled)\n";
  const struct {
    std::string line;
    std::string reply;
  } cases[] = {
      {"dir " + plain, header + "  f  0  A.txt\n  f  5  b.bin\n  d  sub/\n"},
      {"ls " + work_ / "empty", header},
      {"dir " + plain + "/b.bin", "ERROR: not a directory: " + plain + "/b.bin"},
      {"dir " + plain + "/missing", "ERROR: no such directory or file: " + plain + "/missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Run(c.line), c.reply) << c.line;
}

// A relative path that names nothing beside the executable is looked up in
// the folder the caller's shell lines have moved to, and always listed from
// disk, even inside an enrolled root.
TEST_F(DirTest, RelativePathsFallBackToTheCallersShellFolder) {
  const std::string proj = work_ / "proj";
  VcStore& project = Enroll(proj, true);
  Create("srcdir_for_dir_test/a.cpp", "abc", &project);
  {
    CallerContext::Scope trusted("", false, true);
    ASSERT_EQ(RunShellLine("cd " + proj, "dir-tester"), proj);
  }
  EXPECT_EQ(Run("dir srcdir_for_dir_test", "dir-tester"),
            "OK: unindexed disk listing (not version-controlled)\n  f  3  a.cpp\n");
  EXPECT_EQ(Run("dir srcdir_for_dir_test", "someone-else"),
            "ERROR: no such directory or file: srcdir_for_dir_test");
}

}  // namespace
