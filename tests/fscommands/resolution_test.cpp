// File-name resolution as fs:cat and the fsvctl: verbs see it: the caller's
// folder against the enrolled roots (longest wins), bare names across the
// enrolled stores, then the active store.
#include "fscommands/name_resolution.h"

#include "tests/fscommands/fs_fixture.h"

namespace {

using ResolutionTest = FsFixture;

TEST_F(ResolutionTest, TheLongestRootHoldingThePathWins) {
  const std::string outerRoot = work_ / "outer";
  const std::string innerRoot = work_ / "outer/inner";
  VcStore& outer = Enroll(outerRoot);
  VcStore& inner = Enroll(innerRoot);
  Create("inner/both.txt", "outer copy\n", &outer);
  Create("both.txt", "inner copy\n", &inner);
  Create("inner/outer-only.txt", "only outer\n", &outer);

  CallerContext::Scope caller(innerRoot, false, true);
  EXPECT_EQ(Run("fs:cat both.txt"), "inner copy\n");
  EXPECT_EQ(Run("fs:cat outer-only.txt"), "only outer\n");
  EXPECT_EQ(Run("fs:cat " + innerRoot + "/both.txt"), "inner copy\n");
  // Byte-for-byte: another letter case is another file.
  EXPECT_EQ(Run("fs:cat Both.txt"), "ERROR: no such file: Both.txt");

  std::string error;
  HeldNode found = ResolveStoreFileName(*console_, "outer-only.txt", &error);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.store, &outer);
  EXPECT_EQ(found.node->name, "inner/outer-only.txt");
  EXPECT_TRUE(found.hold.owns_lock());
}

TEST_F(ResolutionTest, ABareNameHeldByTwoStoresListsTheCandidates) {
  const std::string rootA = work_ / "a";
  const std::string rootB = work_ / "b";
  VcStore& a = Enroll(rootA);
  VcStore& b = Enroll(rootB);
  Create("src/x.cpp", "a\n", &a);
  Create("src/x.cpp", "b\n", &b);
  Create("src/only-b.cpp", "only b\n", &b);

  const std::string expected = "ERROR: 2 files match 'src/x.cpp' \xe2\x80\x94 did you mean:\n  " + rootA +
                               "/src/x.cpp\n  " + rootB + "/src/x.cpp\n(give a fuller or absolute path to pick one)";
  EXPECT_EQ(Run("fs:cat src/x.cpp"), expected);
  EXPECT_EQ(Run("fsvctl:open <path>src/x.cpp</path>"), expected);
  EXPECT_EQ(Run("fs:cat src/only-b.cpp"), "only b\n");
  EXPECT_EQ(Run("fs:cat " + rootA + "/src/x.cpp"), "a\n");
}

TEST_F(ResolutionTest, TheActiveStoreIsTheLastResort) {
  Create("notes.txt", "primary\n");
  // With nothing enrolled the primary store is the active store.
  EXPECT_EQ(Run("fs:cat notes.txt"), "primary\n");

  // An enrolled active store hides the primary store from relative names;
  // its absolute name (the folder it keeps under the data root, as the
  // resource listings give it out) still reads it back.
  VcStore& enrolled = Enroll(work_ / "proj", true);
  Create("main.c", "int main;\n", &enrolled);
  EXPECT_EQ(Run("fs:cat notes.txt"), "ERROR: no such file: notes.txt");
  EXPECT_EQ(Run("fs:cat " + JoinPath(primary_->GetDiskRoot(), "notes.txt")), "primary\n");
  EXPECT_EQ(Run("fs:cat main.c"), "int main;\n");

  // fs:cat resolves loosely; rm takes the active store's path as typed.
  CallerContext::Scope caller(work_.path(), false, true);
  EXPECT_EQ(Run("fs:cat proj/main.c"), "int main;\n");
  EXPECT_EQ(Run("fs:rm proj/main.c"), "ERROR: no such file: proj/main.c");
}

}  // namespace
