// Which file system holds a path: the mount table's lines as the kernel
// writes them, and the answer for the machine's own mounts. Pseudo file
// systems mounted at ordinary folders (devtmpfs, which statfs cannot tell
// from tmpfs, among them) are proven through the real mw in
// tests/cli/real_folders_e2e_test.cpp, inside a mount namespace of its own.
#include <gtest/gtest.h>

#include "platform/file_system_kind.h"
#include "temp_folder.h"

namespace {

TEST(FileSystemKind, MountTableLines) {
  const struct {
    const char* line;
    bool parsed;
    std::uint64_t id;
    const char* mountPoint;
    const char* type;
  } cases[] = {
      {"21 27 0:20 / /proc rw,relatime - proc proc rw", true, 21, "/proc", "proc"},
      // Optional fields before the dash, and a mount point with a blank,
      // a tab and a backslash written as octal escapes.
      {"36 35 98:0 /mnt1 /mnt/my\\040disk\\011x\\134y rw,noatime master:1 shared:2 - ext3 /dev/root rw", true, 36,
       "/mnt/my disk\tx\\y", "ext3"},
      {"40 23 0:6 / /srv/dev rw - devtmpfs devtmpfs rw", true, 40, "/srv/dev", "devtmpfs"},
      {"41 23 0:6 / /x rw - ", false, 0, "", ""},  // no type after the dash
      {"42 23 0:6 / /x rw shared:1 devtmpfs", false, 0, "", ""},  // no dash
      {"x 23 0:6 / /x rw - tmpfs tmpfs rw", false, 0, "", ""},
      {"", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    platform::MountLine mount;
    ASSERT_EQ(platform::ParseMountInfoLine(c.line, mount), c.parsed) << c.line;
    if (!c.parsed) continue;
    EXPECT_EQ(mount.id, c.id) << c.line;
    EXPECT_EQ(mount.mountPoint, c.mountPoint) << c.line;
    EXPECT_EQ(mount.type, c.type) << c.line;
  }
}

TEST(FileSystemKind, TheKernelsLiveStateIsPseudoAndFilesAreNot) {
  testing_files::TempFolder folder;
  const platform::FileSystem files = platform::FileSystemOf(folder.path());
  EXPECT_TRUE(files.known);
  EXPECT_FALSE(files.pseudo) << files.type;
  EXPECT_FALSE(files.type.empty());

  // A file of /proc and a folder below /sys answer for their mounts.
  const struct {
    const char* path;
    const char* type;
  } live[] = {{"/proc", "proc"}, {"/proc/self/environ", "proc"}, {"/sys/kernel", "sysfs"}};
  for (const auto& c : live) {
    const platform::FileSystem fs = platform::FileSystemOf(c.path);
    EXPECT_TRUE(fs.pseudo) << c.path;
    EXPECT_EQ(fs.type, c.type) << c.path;
  }
  EXPECT_FALSE(platform::FileSystemOf(folder / "missing").known);
  // tmpfs holds files people put there; devtmpfs is the kernel's.
  EXPECT_FALSE(platform::IsPseudoFileSystemType("tmpfs"));
  EXPECT_TRUE(platform::IsPseudoFileSystemType("devtmpfs"));
}

}  // namespace
