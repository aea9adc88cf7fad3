#include "platform/named_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/platform/process_scan.h"
#include "tests/platform/temp_folder.h"

namespace {

using platform::FileLock;
using platform::LockWait;
using testing_files::EnvGuard;
using testing_files::TempFolder;

// Forks a child that takes the lock, says so on a pipe and then sleeps until
// it is killed.
pid_t ChildHolding(const std::string& path) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    FileLock lock = FileLock::Acquire(path, LockWait::Try);
    char answer = lock.Held() ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char answer = 0;
  if (::read(ready[0], &answer, 1) != 1 || answer != 'y') child = -1;
  ::close(ready[0]);
  return child;
}

TEST(NamedLock, TwoHoldersExcludeEachOtherEvenInOneProcess) {
  TempFolder tmp;
  const std::string path = tmp / "x.lock";
  FileLock first = FileLock::Acquire(path, LockWait::Try);
  ASSERT_TRUE(first.Held()) << first.Reason();
  FileLock second = FileLock::Acquire(path, LockWait::Try);
  EXPECT_FALSE(second.Held());
  EXPECT_TRUE(second.Busy());
  EXPECT_EQ(second.Reason(), "");

  FileLock moved = std::move(first);  // moving keeps the lock
  EXPECT_FALSE(first.Held());
  EXPECT_TRUE(moved.Held());
  EXPECT_TRUE(FileLock::Acquire(path, LockWait::Try).Busy());

  moved.Release();
  EXPECT_TRUE(FileLock::Acquire(path, LockWait::Try).Held());
  {
    FileLock scoped = FileLock::Acquire(path, LockWait::Try);
    EXPECT_TRUE(scoped.Held());
  }
  EXPECT_TRUE(FileLock::Acquire(path, LockWait::Try).Held());  // released on destruction
}

TEST(NamedLock, ALockHeldByAChildIsReleasedWhenItDies) {
  TempFolder tmp;
  const std::string path = tmp / "daemon.lock";
  pid_t child = ChildHolding(path);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(FileLock::Acquire(path, LockWait::Try).Busy());

  std::thread killer([child] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(child, SIGKILL);
  });
  FileLock waited = FileLock::Acquire(path, LockWait::Block);  // returns once the child is gone
  killer.join();
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(waited.Held()) << waited.Reason();
}

TEST(NamedLock, AStartedProgramDoesNotInheritTheLock) {
  TempFolder tmp;
  const std::string path = tmp / "held.lock";
  FileLock lock = FileLock::Acquire(path, LockWait::Try);
  ASSERT_TRUE(lock.Held());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once sleep runs, only what survived the exec is held.
  ASSERT_TRUE(testing_proc::Eventually([&] { return testing_proc::CommandLineOf(child).rfind("sleep", 0) == 0; },
                                       std::chrono::seconds(30)));
  lock.Release();
  // Had the descriptor leaked into sleep, the lock would still be held.
  EXPECT_TRUE(FileLock::Acquire(path, LockWait::Try).Held());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST(NamedLock, NamedLocksLiveInTheRuntimeFolderElseTmp) {
  EnvGuard env;
  TempFolder tmp;
  env.Set("XDG_RUNTIME_DIR", tmp.path());
  EXPECT_EQ(platform::NamedLockPath("Marrowin_resident_daemon_9999"),
            tmp.path() + "/Marrowin_resident_daemon_9999.lock");
  FileLock lock = platform::AcquireNamedLock("mw_named_test", LockWait::Try);
  ASSERT_TRUE(lock.Held()) << lock.Reason();
  EXPECT_TRUE(platform::AcquireNamedLock("mw_named_test", LockWait::Try).Busy());

  env.Set("XDG_RUNTIME_DIR", "relative/run");
  EXPECT_EQ(platform::NamedLockPath("n"), "/tmp/n.lock");
  env.Unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(platform::NamedLockPath("n"), "/tmp/n.lock");

  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    FileLock refused = platform::AcquireNamedLock(bad, LockWait::Try);
    EXPECT_FALSE(refused.Held()) << bad;
    EXPECT_FALSE(refused.Busy()) << bad;
    EXPECT_NE(refused.Reason(), "") << bad;
  }
}

TEST(NamedLock, ALinkAtTheLockNameIsRefused) {
  TempFolder tmp;
  ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (tmp / "planted.lock").c_str()), 0);
  FileLock lock = FileLock::Acquire(tmp / "planted.lock", LockWait::Try);
  EXPECT_FALSE(lock.Held());
  EXPECT_NE(lock.Reason(), "");
  EXPECT_FALSE(std::filesystem::exists(tmp / "elsewhere"));
}

// Only a regular file is locked: a FIFO or folder planted at the name is
// refused at once, with a reason, whether the taker would wait or not.
TEST(NamedLock, AnythingButARegularFileAtTheLockNameIsRefused) {
  TempFolder tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo.lock").c_str(), 0600), 0);
  std::filesystem::create_directory(tmp / "folder.lock");
  for (const char* name : {"fifo.lock", "folder.lock"}) {
    for (LockWait wait : {LockWait::Try, LockWait::Block}) {
      FileLock lock = FileLock::Acquire(tmp / name, wait);
      EXPECT_FALSE(lock.Held()) << name;
      EXPECT_FALSE(lock.Busy()) << name;
      EXPECT_NE(lock.Reason(), "") << name;
    }
  }
}

}  // namespace
