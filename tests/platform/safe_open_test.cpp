// Opening planted files: links below a root are never followed, and FIFOs,
// devices and links to them are refused without waiting.
#include "platform/safe_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/platform/temp_folder.h"

namespace {

using platform::RegularRead;
using platform::RootedKind;

class SafeOpenTest : public ::testing::Test {
 protected:
  SafeOpenTest() {
    mkdir((dir_ / "root").c_str(), 0700);
    mkdir((dir_ / "root/sub").c_str(), 0700);
    mkdir((dir_ / "outside").c_str(), 0700);
    std::ofstream(dir_ / "root/sub/a.txt") << "inside\n";
    std::ofstream(dir_ / "outside/secret.txt") << "secret\n";
    EXPECT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / "root/linkout").c_str()), 0);
    EXPECT_EQ(symlink((dir_ / "outside/secret.txt").c_str(), (dir_ / "root/pw").c_str()), 0);
    EXPECT_EQ(symlink("sub", (dir_ / "root/inlink").c_str()), 0);
    EXPECT_EQ(symlink("/dev/zero", (dir_ / "root/zero").c_str()), 0);
    EXPECT_EQ(mkfifo((dir_ / "root/fifo").c_str(), 0600), 0);
  }
  std::string root() const { return dir_ / "root"; }
  testing_files::TempFolder dir_;
};

TEST_F(SafeOpenTest, InspectsAndReadsWithoutFollowingLinksOrWaiting) {
  const struct {
    const char* path;
    RootedKind kind;
    RegularRead read;
  } cases[] = {
      {"sub/a.txt", RootedKind::File, RegularRead::Ok},
      {"sub", RootedKind::Dir, RegularRead::NotRegular},
      {"sub/none.txt", RootedKind::Missing, RegularRead::Missing},
      {"none/deeper/x.txt", RootedKind::Missing, RegularRead::Missing},
      {"linkout/secret.txt", RootedKind::Link, RegularRead::Link},
      {"linkout/new/x.txt", RootedKind::Link, RegularRead::Link},
      {"inlink/a.txt", RootedKind::Link, RegularRead::Link},  // even a link that stays inside
      {"pw", RootedKind::LeafLink, RegularRead::Link},
      {"zero", RootedKind::LeafLink, RegularRead::Link},
      {"fifo", RootedKind::Special, RegularRead::NotRegular},
      {"sub/a.txt/x", RootedKind::BadFolder, RegularRead::Failed},
  };
  // The reader that keeps its last folder open answers as the one-off read,
  // whichever folder it kept before (the table twice, so each case follows
  // another folder and its own).
  platform::RegularReaderUnder kept(root());
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(platform::InspectUnderRoot(root(), c.path), c.kind) << c.path;
      std::string out = "untouched";
      EXPECT_EQ(platform::ReadRegularUnder(root(), c.path, out), c.read) << c.path;
      EXPECT_EQ(out, c.read == RegularRead::Ok ? "inside\n" : "untouched") << c.path;
      std::string keptOut = "untouched";
      EXPECT_EQ(kept.Read(c.path, keptOut), c.read) << c.path;
      EXPECT_EQ(keptOut, out) << c.path;
    }
  }
}

// Moving between folders of a deep tree, the reader keeps the folders the
// two paths share: a sibling folder swapped for a link after the reader
// kept its parent is still never read through, and the folders kept serve
// the next read.
TEST_F(SafeOpenTest, AKeptReaderMovingBetweenFoldersNeverReadsThroughALinkSwappedIn) {
  ASSERT_EQ(std::system(("mkdir -p '" + root() + "/sub/d/a' '" + root() + "/sub/d/b/c'").c_str()), 0);
  std::ofstream(dir_ / "root/sub/d/a/x") << "x\n";
  std::ofstream(dir_ / "root/sub/d/b/c/y") << "y\n";
  platform::RegularReaderUnder reader(root());
  std::string out;
  ASSERT_EQ(reader.Read("sub/d/b/c/y", out), RegularRead::Ok);
  EXPECT_EQ(out, "y\n");
  ASSERT_EQ(reader.Read("sub/d/a/x", out), RegularRead::Ok);
  EXPECT_EQ(out, "x\n");
  ASSERT_EQ(std::system(("mv '" + root() + "/sub/d/b' '" + (dir_ / "moved") + "'").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "moved").c_str(), (dir_ / "root/sub/d/b").c_str()), 0);
  EXPECT_EQ(reader.Read("sub/d/b/c/y", out), RegularRead::Link);
  EXPECT_EQ(reader.Read("sub/d/missing/z", out), RegularRead::Missing);
  EXPECT_EQ(reader.Read("sub/a.txt/z", out), RegularRead::Failed);  // a file on the way
  ASSERT_EQ(reader.Read("sub/d/a/x", out), RegularRead::Ok);
  EXPECT_EQ(out, "x\n");
}

// A read that takes the file's status reads on to its end, past the length
// that status shows: a file whose status shows no size (as the kernel's own
// files do) is still read whole.
TEST_F(SafeOpenTest, AReadWithItsStatusTakesTheWholeFile) {
  std::string bytes(10000, 'x');
  bytes += "end";
  std::ofstream(dir_ / "root/sub/long.txt") << bytes;
  platform::RegularReaderUnder reader(root());
  platform::FileStat opened;
  std::string out;
  ASSERT_EQ(reader.Read("sub/long.txt", out, &opened), RegularRead::Ok);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(opened.size, bytes.size());

  platform::RegularReaderUnder kernel("/proc/self");
  ASSERT_EQ(kernel.Read("status", out, &opened), RegularRead::Ok);
  EXPECT_EQ(opened.size, 0u);
  EXPECT_NE(out.find("VmRSS"), std::string::npos);
}

// A path read as given follows links, but only to a regular file.
TEST_F(SafeOpenTest, ReadsARegularFileThroughALinkButNeverAFifoOrDevice) {
  std::string out;
  EXPECT_EQ(platform::ReadRegularFile(root() + "/pw", out), RegularRead::Ok);
  EXPECT_EQ(out, "secret\n");
  EXPECT_EQ(platform::ReadRegularFile(root() + "/fifo", out), RegularRead::NotRegular);
  EXPECT_EQ(platform::ReadRegularFile(root() + "/zero", out), RegularRead::NotRegular);
  EXPECT_EQ(platform::ReadRegularFile(root() + "/sub", out), RegularRead::NotRegular);
  EXPECT_EQ(platform::ReadRegularFile(root() + "/gone", out), RegularRead::Missing);
  EXPECT_EQ(platform::KindFollowing(root() + "/zero"), RootedKind::Special);
  EXPECT_EQ(platform::KindFollowing(root() + "/pw"), RootedKind::File);
}

// A failed deep create takes back only the folders it made, deepest first,
// and never what is not empty.
TEST_F(SafeOpenTest, RemovesAChainOfEmptyFoldersButKeepsTheGivenHeadAndAnythingInUse) {
  ASSERT_EQ(std::system(("mkdir -p '" + root() + "/sub/m1/m2/m3'").c_str()), 0);
  EXPECT_EQ(platform::CountExistingFolders(root(), "sub/m1/m2/m3/m4/m5"), 4u);
  EXPECT_EQ(platform::CountExistingFolders(root(), "linkout/x"), 0u);

  std::ofstream(root() + "/sub/m1/m2/keep.txt") << "k";
  platform::RemoveEmptyFolderChain(root(), "sub/m1/m2/m3", 1);
  EXPECT_EQ(platform::InspectUnderRoot(root(), "sub/m1/m2/m3"), RootedKind::Missing);
  EXPECT_EQ(platform::InspectUnderRoot(root(), "sub/m1/m2"), RootedKind::Dir);  // not empty

  ASSERT_EQ(unlink((root() + "/sub/m1/m2/keep.txt").c_str()), 0);
  platform::RemoveEmptyFolderChain(root(), "sub/m1/m2", 1);
  EXPECT_EQ(platform::InspectUnderRoot(root(), "sub/m1"), RootedKind::Missing);
  EXPECT_EQ(platform::InspectUnderRoot(root(), "sub/a.txt"), RootedKind::File);
  // Through a link nothing is removed.
  platform::RemoveEmptyFolderChain(root(), "linkout", 0);
  EXPECT_TRUE(platform::KindFollowing(dir_ / "outside") == RootedKind::Dir);
}

// A bound on the length read: the file's own length decides before any
// byte is held, so a sparse file of 8 GiB costs nothing to refuse.
TEST_F(SafeOpenTest, ReadsWithinABoundAndRefusesALongerFile) {
  const std::string sparse = dir_ / "root/sparse";
  std::ofstream(sparse).close();
  ASSERT_EQ(::truncate(sparse.c_str(), 8LL << 30), 0);
  const struct {
    const char* path;
    std::uint64_t atMost;
    RegularRead read;
  } cases[] = {
      {"sub/a.txt", 7, RegularRead::Ok},  // "inside\n": exactly the bound
      {"sub/a.txt", 6, RegularRead::TooLarge},
      {"sparse", 1 << 20, RegularRead::TooLarge},
  };
  for (const auto& c : cases) {
    std::string out = "untouched";
    EXPECT_EQ(platform::ReadRegularUnder(root(), c.path, out, c.atMost), c.read) << c.path << " " << c.atMost;
    EXPECT_EQ(out, c.read == RegularRead::Ok ? "inside\n" : "untouched") << c.path;
    EXPECT_LE(out.capacity(), out.size() + 4096) << c.path;
  }
}

}  // namespace
