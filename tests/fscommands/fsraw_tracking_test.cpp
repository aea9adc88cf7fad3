// fsraw: replies, and the edit history it leaves in trees that grep
// searched: archived versions 1, 2 ... beside a mirror copy under the data
// root, nothing before any grep, the first remembered root winning, and a
// relative path meaning the caller's folder for both the archive and the
// operation.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fscommands/file_watch.h"
#include "support/text.h"
#include "tests/fscommands/grep_fixture.h"

namespace {

class FsrawTest : public GrepFixture {
 protected:
  // The mirror copy of a file below a tracked root, and its archive N.
  std::string Mirror(const std::string& root, const std::string& rel) const {
    return JoinPath(data_.path() + "/.versioncontrol/" + SafeFileKey(root), rel);
  }
  std::string Archive(const std::string& root, const std::string& rel, int n) const {
    const std::string mirror = Mirror(root, rel);
    return ParentPath(mirror) + "/." + BaseName(mirror) + ".oldversions/" + BaseName(mirror) + ".xx" +
           std::to_string(n);
  }
};

TEST_F(FsrawTest, RepliesOfTheVerbsAndTheirAliases) {
  Files({{"a.txt", "one\n"}, {"dir/keep.txt", "k\n"}});
  const std::pair<const char*, const char*> cases[] = {
      {"fsraw:copy a.txt b.txt", "OK: raw copy a.txt -> b.txt"},
      {"fsraw:cp b.txt dir", "OK: raw copy b.txt -> dir"},
      {"fsraw:move b.txt c.txt extra", "OK: raw move b.txt -> c.txt"},
      {"fsraw:rename c.txt dir/c.txt", "OK: raw move c.txt -> dir/c.txt"},
      {"fsraw:mv dir/c.txt .", "OK: raw move dir/c.txt -> ."},
      {"fsraw:rm c.txt", "OK: raw remove c.txt"},
      {"fsraw:del dir/b.txt", "OK: raw remove dir/b.txt"},
      {"fsraw:delete c.txt", "ERROR: raw remove failed"},
      {"fsraw:remove dir", "ERROR: raw remove failed"},
      {"fsraw:copy missing x", "ERROR: raw copy failed"},
      {"fsraw:copy dir x", "ERROR: raw copy failed"},
      {"fsraw:move missing x", "ERROR: raw move failed"},
      {"fsraw:copy a.txt", "ERROR: usage  fsraw:copy <src> <dst>"},
      {"fsraw:move a.txt", "ERROR: usage  fsraw:move <src> <dst>"},
      {"fsraw:remove", "ERROR: usage  fsraw:remove <path>"},
      {"fsraw:zap a", "ERROR: unknown fsraw op 'zap' (copy|move|remove)"},
      {"fsraw:copy a&b.txt $(x).txt", "ERROR: raw copy failed"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(Run(line), reply) << line;
  // Raw mode's own words reach the same verbs.
  EXPECT_TRUE(HasPrefix(Run("raw 2"), "RAW2"));
  EXPECT_EQ(Run("rename a.txt r.txt"), "OK: raw move a.txt -> r.txt");
  EXPECT_EQ(Run("delete r.txt"), "OK: raw remove r.txt");
  Files({{"a.txt", "one\n"}});
  EXPECT_EQ(Disk(At("a.txt")), "one\n");
  EXPECT_EQ(Disk(At("dir/keep.txt")), "k\n");
  EXPECT_EQ(Disk(At("c.txt")), "<missing>");
  EXPECT_EQ(Disk(At("x")), "<missing>");
}

TEST_F(FsrawTest, NothingIsArchivedBeforeAGrep) {
  Files({{"src/a.txt", "v1\n"}, {"src/b.txt", "b\n"}});
  EXPECT_EQ(Run("fsraw:copy src/b.txt src/a.txt"), "OK: raw copy src/b.txt -> src/a.txt");
  EXPECT_EQ(Disk(Mirror(At("src"), "a.txt")), "<missing>");
  EXPECT_FALSE(PathExists(data_.path() + "/.versioncontrol"));
}

TEST_F(FsrawTest, EditsInASearchedTreeKeepTheirPriorBytes) {
  Files({{"src/a.txt", "v1\n"}, {"src/v2.txt", "v2\n"}, {"src/v3.txt", "v3\n"}, {"src/sub/deep.txt", "deep\n"}});
  const std::string root = At("src");
  Grep("x src");
  // A copy onto a destination that does not exist archives nothing.
  EXPECT_EQ(Run("fsraw:copy src/a.txt src/new.txt"), "OK: raw copy src/a.txt -> src/new.txt");
  EXPECT_EQ(Disk(Mirror(root, "new.txt")), "<missing>");
  // Two edits of one file: archives 1 and 2, the mirror holds the bytes from
  // before the second edit.
  EXPECT_EQ(Run("fsraw:copy src/v2.txt src/a.txt"), "OK: raw copy src/v2.txt -> src/a.txt");
  EXPECT_EQ(Run("fsraw:move src/v3.txt src/a.txt"), "OK: raw move src/v3.txt -> src/a.txt");
  EXPECT_EQ(Disk(Archive(root, "a.txt", 1)), "v1\n");
  EXPECT_EQ(Disk(Archive(root, "a.txt", 2)), "v2\n");
  EXPECT_EQ(Disk(Mirror(root, "a.txt")), "v2\n");
  EXPECT_EQ(Disk(At("src/a.txt")), "v3\n");
  // The move also archived its source before it went.
  EXPECT_EQ(Disk(Archive(root, "v3.txt", 1)), "v3\n");
  // A removal below a sub-folder; the root folder itself is never archived.
  EXPECT_EQ(Run("fsraw:rm src/sub/deep.txt"), "OK: raw remove src/sub/deep.txt");
  EXPECT_EQ(Disk(Archive(root, "sub/deep.txt", 1)), "deep\n");
  EXPECT_EQ(Run("fsraw:rm src"), "ERROR: raw remove failed");
  // A copy into an existing folder archives the file it replaces there.
  Files({{"other/a.txt", "other\n"}});
  EXPECT_EQ(Run("fsraw:copy other/a.txt src"), "OK: raw copy other/a.txt -> src");
  EXPECT_EQ(Disk(Archive(root, "a.txt", 3)), "v3\n");
  EXPECT_EQ(Disk(At("src/a.txt")), "other\n");
}

TEST_F(FsrawTest, TheFirstRememberedRootThatHoldsThePathWins) {
  Files({{"proj/src/in.txt", "in\n"}, {"proj/top.txt", "top\n"}});
  Grep("x proj/src");
  Grep("x proj");
  ASSERT_EQ(console_->editHistoryRoots, (std::vector<std::string>{At("proj/src"), At("proj")}));
  Run("fsraw:rm proj/src/in.txt");
  Run("fsraw:rm proj/top.txt");
  EXPECT_EQ(Disk(Archive(At("proj/src"), "in.txt", 1)), "in\n");
  EXPECT_EQ(Disk(Archive(At("proj"), "top.txt", 1)), "top\n");
  EXPECT_EQ(Disk(Archive(At("proj"), "src/in.txt", 1)), "<missing>");
}

TEST_F(FsrawTest, ARelativePathMeansTheCallersFolderForBoth) {
  Files({{"src/a.txt", "v1\n"}});
  Grep("x src");
  CallerContext::Scope inSrc(At("src"), false, true);
  EXPECT_EQ(Run("fsraw:rm a.txt"), "OK: raw remove a.txt");
  EXPECT_EQ(Disk(Archive(At("src"), "a.txt", 1)), "v1\n");
  EXPECT_FALSE(PathExists(At("src/a.txt")));
}

TEST_F(FsrawTest, AnArchiveThatCannotBeMadeWarnsAndTheEditGoesAhead) {
  Files({{"src/a.txt", "v1\n"}, {"src/b.txt", "b\n"}});
  Grep("x src");
  // A file where the archive folder would go.
  const std::string blocker = ParentPath(Mirror(At("src"), "a.txt")) + "/.a.txt.oldversions";
  MakeDirectories(ParentPath(blocker));
  WriteFileBytes(blocker, "in the way");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run("fsraw:copy src/b.txt src/a.txt"), "OK: raw copy src/b.txt -> src/a.txt");
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings, "warning: TrackEditHistory could not create archive dir '" + blocker +
                          "' \xe2\x80\x94 pre-edit bytes NOT archived\n");
  EXPECT_EQ(Disk(At("src/a.txt")), "b\n");
}

TEST_F(FsrawTest, WritersRacingForTheNextNumberNeverShareOne) {
  const std::string mirror = data_.path() + "/race/file.txt";
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) EXPECT_TRUE(WriteNextArchiveVersion(mirror, std::to_string(w * 100 + i)));
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::set<std::string> contents;
  for (int n = 1; n <= 100; ++n) contents.insert(Disk(data_.path() + "/race/.file.txt.oldversions/file.txt.xx" +
                                                      std::to_string(n)));
  EXPECT_EQ(contents.size(), 100u);
  EXPECT_EQ(contents.count("<missing>"), 0u);
  EXPECT_FALSE(PathExists(data_.path() + "/race/.file.txt.oldversions/file.txt.xx101"));
}

}  // namespace
