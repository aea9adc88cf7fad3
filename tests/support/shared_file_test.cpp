#include "support/shared_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/named_lock.h"
#include "support/disk_io.h"
#include "tests/platform/temp_folder.h"

namespace {

using testing_files::EnvGuard;
using testing_files::TempFolder;

// The lock files of one test in a runtime folder of its own.
struct SharedFileWorld {
  TempFolder folder;
  TempFolder runtime;
  EnvGuard env;
  SharedFileWorld() { env.Set("XDG_RUNTIME_DIR", runtime.path()); }
  std::string HeldElsewhereName(const std::string& path) const {
    return platform::NamedLockPath(SharedFileLockName(path));
  }
};

bool Append(const std::string& path, const std::string& line, std::string* reason = nullptr) {
  const SharedEdit edit = EditSharedFile(
      path,
      [&](const SharedFileContent& current, std::string& next, std::string&) {
        next = current.bytes + line + "\n";
        return true;
      },
      [&](const std::string& next) { return WriteFileAtomic(path, next, 0600) ? std::string() : std::string("write"); });
  if (reason != nullptr) *reason = edit.reason;
  return edit.written;
}

TEST(SharedFile, EverySpellingOfOneFileTakesOneLockAndAThreadMayTakeItAgain) {
  SharedFileWorld world;
  const std::string file = world.folder / "CLAUDE.md";
  WriteFileBytes(file, "");
  ASSERT_EQ(symlink(file.c_str(), (world.folder / "link.md").c_str()), 0);
  EXPECT_EQ(SharedFileLockName(world.folder / "link.md"), SharedFileLockName(file));
  EXPECT_EQ(SharedFileLockName(world.folder.path() + "//./CLAUDE.md"), SharedFileLockName(file));
  EXPECT_NE(SharedFileLockName(world.folder / "other.md"), SharedFileLockName(file));

  SharedFileLock outer(file);
  ASSERT_TRUE(outer.ok());
  {
    // The same thread again, through the link: no wait, no self-deadlock.
    SharedFileLock inner(world.folder / "link.md", std::chrono::milliseconds(0));
    EXPECT_TRUE(inner.ok());
    EXPECT_TRUE(Append(world.folder / "link.md", "nested"));
  }
  // Still held after the inner one let go: another holder is kept out.
  EXPECT_TRUE(platform::LockFileHeld(world.HeldElsewhereName(file)));
}

TEST(SharedFile, AHolderPastTheWaitRefusesWithoutWritingAndReleasesOnItsEnd) {
  SharedFileWorld world;
  const std::string file = world.folder / "bot.cfg";
  WriteFileBytes(file, "ada\n");
  {
    platform::FileLock other = platform::AcquireNamedLock(SharedFileLockName(file), platform::LockWait::Try);
    ASSERT_TRUE(other.Held()) << other.Reason();
    SharedFileLock waiting(file, std::chrono::milliseconds(60));
    EXPECT_FALSE(waiting.ok());
    EXPECT_NE(waiting.Refusal().find("another process is changing " + file), std::string::npos) << waiting.Refusal();
  }
  // A refused lock leaves nothing counted: the next one takes the flock.
  std::string reason;
  EXPECT_TRUE(Append(file, "bob", &reason)) << reason;
  std::string bytes;
  ReadFileBytes(file, bytes);
  EXPECT_EQ(bytes, "ada\nbob\n");
  EXPECT_FALSE(std::filesystem::exists(world.HeldElsewhereName(file)));  // let go and removed
}

// A lock that cannot be taken at all is a refusal naming it, never an edit
// made without it: a FIFO at the lock's name, a lock folder open to others.
TEST(SharedFile, ALockThatCannotBeTakenRefusesTheEditNamingIt) {
  struct Case {
    const char* what;
    void (*spoil)(const std::string& lockFolder, const std::string& lockFile);
    const char* named;  // "folder" or "file"
  };
  const Case cases[] = {
      {"FIFO at the lock",
       [](const std::string&, const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "file"},
      {"folder open to others",
       [](const std::string& folder, const std::string&) { ASSERT_EQ(chmod(folder.c_str(), 0777), 0); }, "folder"},
  };
  for (const Case& c : cases) {
    SharedFileWorld world;
    const std::string file = world.folder / "CLAUDE.md";
    WriteFileBytes(file, "mine\n");
    const std::string lockFile = world.HeldElsewhereName(file);
    const std::string lockFolder = world.runtime / "Marrowin";
    ASSERT_EQ(mkdir(lockFolder.c_str(), 0700), 0);
    c.spoil(lockFolder, lockFile);
    std::string reason;
    EXPECT_FALSE(Append(file, "theirs", &reason)) << c.what;
    const std::string named = std::string(c.named) == "file" ? lockFile : lockFolder;
    EXPECT_EQ(reason.rfind("cannot lock " + file + ": ", 0), 0u) << c.what << ": " << reason;
    EXPECT_NE(reason.find(named + " "), std::string::npos) << c.what << ": " << reason;
    std::string bytes;
    ReadFileBytes(file, bytes);
    EXPECT_EQ(bytes, "mine\n") << c.what;
  }
}

TEST(SharedFile, WhatIsNotARegularFileIsLeftAloneAndAMissingOneStartsEmpty) {
  SharedFileWorld world;
  const std::string fifo = world.folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dangling = world.folder / "dangling";
  ASSERT_EQ(symlink((world.folder / "nowhere").c_str(), dangling.c_str()), 0);
  for (const std::string& path : {fifo, dangling, world.folder.path()}) {
    std::string reason;
    EXPECT_FALSE(Append(path, "x", &reason)) << path;
    EXPECT_NE(reason.find("cannot read"), std::string::npos) << path << ": " << reason;
  }
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const std::string fresh = world.folder / "fresh.cfg";
  EXPECT_TRUE(Append(fresh, "one"));
  std::string bytes;
  ReadFileBytes(fresh, bytes);
  EXPECT_EQ(bytes, "one\n");
}

}  // namespace
