#include "vcstore/enrolment_lists.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "tests/platform/file_size_cap.h"
#include "tests/platform/temp_folder.h"

namespace {

class EnrolmentLists : public ::testing::Test {
 protected:
  EnrolmentLists() { SetDataRootOverride(data_.path()); }
  ~EnrolmentLists() override { SetDataRootOverride(""); }

  static std::string Read(const std::string& path) {
    std::string bytes;
    return ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
  }
  static void Put(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(MakeDirectories(ParentPath(path)));
    ASSERT_TRUE(WriteFileBytes(path, bytes));
  }
  static std::uint64_t Inode(const std::string& path) { return platform::Stat(path).inode; }

  testing_files::TempFolder data_;
};

TEST_F(EnrolmentLists, AnEnrolmentReplacesItsEntryInPlaceAndKeepsEverythingElse) {
  const std::string list = DataVcDirsConfigPath();
  Put(list, "# my enrolments\n//work/app/ :: scope=edited ext=none watch=off max=0\r\n\n/other\n");
  const std::string policy = "scope=all ext=allbut:default watch=on max=209715200";

  ASSERT_TRUE(SaveEnrolledDirs("/work/app", policy));
  EXPECT_EQ(Read(list), "# my enrolments\n/work/app :: " + policy + "\n\n/other\n");
  const std::uint64_t written = Inode(list);
  ASSERT_TRUE(SaveEnrolledDirs("/work/app", policy));
  EXPECT_EQ(Inode(list), written) << "an entry that says the same is not rewritten";

  ASSERT_TRUE(SaveEnrolledDirs("/new", ""));
  ASSERT_TRUE(SaveEnrolledDirs(ExeDirectory() + "/proj", "scope=edited"));
  EXPECT_EQ(Read(list), "# my enrolments\n/work/app :: " + policy + "\n\n/other\n/new\nproj :: scope=edited\n");

  const std::vector<EnrolledDirEntry> entries = ReadEnrolledDirs();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].directory, "/work/app");
  EXPECT_EQ(entries[0].policy, policy);
  EXPECT_EQ(entries[1].directory, "/other");
  EXPECT_EQ(entries[1].policy, "");
  EXPECT_EQ(entries[3].directory, ExeDirectory() + "/proj");  // against the executable's folder
  EXPECT_EQ(entries[3].policy, "scope=edited");
}

TEST_F(EnrolmentLists, DuplicateEntriesCollapseUnlessALaterOneAlreadySaysIt) {
  const std::string list = DataVcDirsConfigPath();
  Put(list, "//dd/x/ :: a\n/dd/x :: b\n");
  ASSERT_TRUE(SaveEnrolledDirs("/dd/x", "b"));
  EXPECT_EQ(Read(list), "//dd/x/ :: a\n/dd/x :: b\n");
  ASSERT_TRUE(SaveEnrolledDirs("/dd/x", "c"));
  EXPECT_EQ(Read(list), "/dd/x :: c\n");
}

TEST_F(EnrolmentLists, WatchedFilesAreAddedOnceAndRemovedWithTheBlankLines) {
  const std::string list = WatchedFilesPath();
  EXPECT_EQ(list, DataConfigDir() + "/watchedfiles.cfg");
  ASSERT_TRUE(SaveWatchedFiles("/w/a.md", true));
  ASSERT_TRUE(SaveWatchedFiles("/w/b.md", true));
  EXPECT_EQ(Read(list), "/w/a.md\n/w/b.md\n");
  Put(list, "  /w/a.md \r\n\n# note\n/w/b.md\n");
  const std::uint64_t before = Inode(list);
  ASSERT_TRUE(SaveWatchedFiles("/w/a.md", true));
  EXPECT_EQ(Inode(list), before);
  EXPECT_EQ(ReadWatchedFiles(), (std::vector<std::string>{"/w/a.md", "/w/b.md"}));

  ASSERT_TRUE(SaveWatchedFiles("/w/never.md", false));
  EXPECT_EQ(Read(list), "/w/a.md\n# note\n/w/b.md\n");
  ASSERT_TRUE(SaveWatchedFiles("/w/a.md", false));
  EXPECT_EQ(Read(list), "# note\n/w/b.md\n");
  // Letter case is part of a path.
  ASSERT_TRUE(SaveWatchedFiles("/W/B.md", true));
  EXPECT_EQ(ReadWatchedFiles(), (std::vector<std::string>{"/w/b.md", "/W/B.md"}));
}

TEST_F(EnrolmentLists, AListThatCannotBeReadOrReplacedKeepsItsContent) {
  // The new list cannot be written, as on a full disk; a user's file at a
  // temp-like name beside it is never touched.
  Put(WatchedFilesPath(), "/kept\n");
  Put(WatchedFilesPath() + ".tmp$", "mine");
  {
    const testing_files::FileSizeCap cap(1);
    EXPECT_FALSE(SaveWatchedFiles("/new", true));
  }
  EXPECT_EQ(Read(WatchedFilesPath()), "/kept\n");
  EXPECT_EQ(Read(WatchedFilesPath() + ".tmp$"), "mine");
  // A list that exists but cannot be read is never rewritten with less.
  ASSERT_TRUE(MakeDirectories(DataVcDirsConfigPath()));
  EXPECT_FALSE(SaveEnrolledDirs("/d", "p"));
  EXPECT_TRUE(IsDirectory(DataVcDirsConfigPath()));
  // A line break would smuggle in a second entry.
  EXPECT_FALSE(SaveWatchedFiles("/a\n/b", true));
  EXPECT_FALSE(SaveEnrolledDirs("/ok", "x\n/evil"));
}

TEST_F(EnrolmentLists, WritersAtTheSameTimeLoseNoEntry) {
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < 20; ++i) {
        const std::string name = "/t" + std::to_string(w) + "/" + std::to_string(i);
        EXPECT_TRUE(SaveWatchedFiles(name, true));
        EXPECT_TRUE(SaveEnrolledDirs(name, "p"));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(ReadWatchedFiles().size(), 80u);
  EXPECT_EQ(ReadEnrolledDirs().size(), 80u);
}

}  // namespace
