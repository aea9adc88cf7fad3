#include <unistd.h>

#include "tests/vcstore/store_fixture.h"

namespace {

class RawDisk : public ::testing::Test {
 protected:
  static std::string Read(const std::string& path) {
    std::string bytes;
    return ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
  }
  static mrw::File FileAt(const std::string& path) {
    mrw::File file;
    file.name = path;
    return file;
  }
  testing_files::TempFolder dir_;
};

TEST_F(RawDisk, FileCopyReplacesAndLandsInsideFolders) {
  ASSERT_TRUE(WriteFileBytes(dir_ / "a & %x% *.txt", "A"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "b.txt", "old"));
  ASSERT_TRUE(MakeDirectories(dir_ / "into"));
  const mrw::File source = FileAt(dir_ / "a & %x% *.txt");
  EXPECT_TRUE(source.copyTo(dir_ / "b.txt"));
  EXPECT_EQ(Read(dir_ / "b.txt"), "A");
  EXPECT_TRUE(source.copyTo(dir_ / "into"));
  EXPECT_EQ(Read(dir_ / "into/a & %x% *.txt"), "A");
  EXPECT_FALSE(FileAt(dir_ / "a*.txt").copyTo(dir_ / "c.txt"));  // no wildcard expansion
  EXPECT_FALSE(FileAt(dir_ / "into").copyTo(dir_ / "c.txt"));    // a folder is not a file
}

TEST_F(RawDisk, FileMoveAndRemove) {
  ASSERT_TRUE(WriteFileBytes(dir_ / "a.txt", "A"));
  ASSERT_TRUE(MakeDirectories(dir_ / "into"));
  const mrw::File source = FileAt(dir_ / "a.txt");
  EXPECT_TRUE(source.moveTo(dir_ / "into"));
  EXPECT_EQ(source.name, dir_ / "a.txt");
  EXPECT_EQ(Read(dir_ / "into/a.txt"), "A");
  EXPECT_FALSE(PathExists(dir_ / "a.txt"));
  EXPECT_TRUE(FileAt(dir_ / "into/a.txt").removeFromDisk());
  EXPECT_FALSE(PathExists(dir_ / "into/a.txt"));
  EXPECT_FALSE(FileAt(dir_ / "into/a.txt").removeFromDisk());
  EXPECT_FALSE(FileAt(dir_ / "into").removeFromDisk());
}

TEST_F(RawDisk, FolderCopyKeepsEmptyFoldersAndSkipsHiddenNamesAndLinks) {
  ASSERT_TRUE(MakeDirectories(dir_ / "src/empty"));
  ASSERT_TRUE(MakeDirectories(dir_ / "src/sub"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "src/sub/f.txt", "F"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "src/.hidden", "H"));
  ASSERT_EQ(::symlink((dir_ / "src").c_str(), (dir_ / "src/loop").c_str()), 0);
  mrw::Directory folder;
  folder.name = dir_ / "src";
  EXPECT_TRUE(folder.copyTo(dir_ / "dst/deeper"));
  EXPECT_TRUE(IsDirectory(dir_ / "dst/deeper/empty"));
  EXPECT_EQ(Read(dir_ / "dst/deeper/sub/f.txt"), "F");
  EXPECT_FALSE(PathExists(dir_ / "dst/deeper/.hidden"));
  EXPECT_FALSE(PathExists(dir_ / "dst/deeper/loop"));
  // Into itself would never end.
  EXPECT_FALSE(folder.copyTo(dir_ / "src/sub/again"));
  EXPECT_FALSE(PathExists(dir_ / "src/sub/again"));

  mrw::Directory copy;
  copy.name = dir_ / "dst";
  EXPECT_TRUE(copy.removeFromDisk());
  EXPECT_FALSE(PathExists(dir_ / "dst"));
  // Removing the tree with the link removes the link, not its target.
  EXPECT_TRUE(folder.removeFromDisk());
  EXPECT_FALSE(PathExists(dir_ / "src"));
  EXPECT_TRUE(IsDirectory(dir_.path()));
  mrw::Directory missing;
  missing.name = dir_ / "nothing";
  EXPECT_FALSE(missing.removeFromDisk());
}

}  // namespace
