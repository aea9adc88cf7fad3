#include "platform/named_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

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

// The account's lock folder: its own runtime folder when it has one, else
// its cache; never /tmp. Made 0700 on first use.
TEST(NamedLock, NamedLocksLiveInTheAccountsOwnFolder) {
  EnvGuard env;
  TempFolder tmp;
  const std::string home = tmp / "home";
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  env.Set("HOME", home);
  env.Unset("XDG_CACHE_HOME");
  env.Set("XDG_RUNTIME_DIR", tmp.path());
  EXPECT_EQ(platform::NamedLockPath("Marrowin_resident_daemon_9999"),
            tmp.path() + "/Marrowin/Marrowin_resident_daemon_9999.lock");
  {
    FileLock lock = platform::AcquireNamedLock("mw_named_test", LockWait::Try);
    ASSERT_TRUE(lock.Held()) << lock.Reason();
    EXPECT_TRUE(platform::AcquireNamedLock("mw_named_test", LockWait::Try).Busy());
    struct stat folder {};
    ASSERT_EQ(::stat((tmp / "Marrowin").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
  }

  const std::string cacheLocks = home + "/.cache/Marrowin/locks";
  for (const char* runtime : std::initializer_list<const char*>{"relative/run", "", nullptr}) {
    if (runtime != nullptr) env.Set("XDG_RUNTIME_DIR", runtime);
    else env.Unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::NamedLockPath("n"), cacheLocks + "/n.lock");
  }
  {
    FileLock lock = platform::AcquireNamedLock("n", LockWait::Try);
    ASSERT_TRUE(lock.Held()) << lock.Reason();
    for (const std::string& level : {home + "/.cache", home + "/.cache/Marrowin", cacheLocks}) {
      struct stat folder {};
      ASSERT_EQ(::stat(level.c_str(), &folder), 0) << level;
      EXPECT_EQ(folder.st_mode & 07777, 0700u) << level;
    }
  }
  env.Set("XDG_CACHE_HOME", tmp / "cache");
  EXPECT_EQ(platform::NamedLockPath("n"), tmp / "cache/Marrowin/locks/n.lock");

  for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
    FileLock refused = platform::AcquireNamedLock(bad, LockWait::Try);
    EXPECT_FALSE(refused.Held()) << bad;
    EXPECT_FALSE(refused.Busy()) << bad;
    EXPECT_NE(refused.Reason(), "") << bad;
  }
}

// Every place where a named lock cannot be this account's alone: the lock
// is not held, not "busy", and the reason names the folder or file; nothing
// is made through a link, and no other folder is taken instead.
TEST(NamedLock, ALockPlaceThatIsNotThisAccountsAloneIsAnErrorNamingIt) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    bool needsRoot;
    // Spoils the place; `runtime` is XDG_RUNTIME_DIR, `away` a folder outside it.
    std::function<void(const std::string& runtime, const std::string& away)> spoil;
    const char* named;  // the path the reason names, below the runtime folder
    const char* why;
  };
  const std::string kName = "mw_spoilt";
  const std::vector<Case> cases = {
      {"lock folder of another account", true,
       [](const std::string& runtime, const std::string&) {
         ASSERT_EQ(::mkdir((runtime + "/Marrowin").c_str(), 0700), 0);
         ASSERT_EQ(::chown((runtime + "/Marrowin").c_str(), 65534, 65534), 0);
       },
       "/Marrowin", "is owned by another account"},
      {"lock folder open to others", false,
       [](const std::string& runtime, const std::string&) {
         ASSERT_EQ(::mkdir((runtime + "/Marrowin").c_str(), 0700), 0);
         ASSERT_EQ(::chmod((runtime + "/Marrowin").c_str(), 0777), 0);
       },
       "/Marrowin", "is open to other accounts (mode 0777)"},
      {"lock folder a link", false,
       [](const std::string& runtime, const std::string& away) {
         ASSERT_EQ(::symlink(away.c_str(), (runtime + "/Marrowin").c_str()), 0);
       },
       "/Marrowin", "is not a folder"},
      {"lock file a link", false,
       [](const std::string& runtime, const std::string& away) {
         ASSERT_EQ(::mkdir((runtime + "/Marrowin").c_str(), 0700), 0);
         ASSERT_EQ(::symlink((away + "/planted").c_str(), (runtime + "/Marrowin/mw_spoilt.lock").c_str()), 0);
       },
       "/Marrowin/mw_spoilt.lock", "is a link"},
      {"lock file a FIFO", false,
       [](const std::string& runtime, const std::string&) {
         ASSERT_EQ(::mkdir((runtime + "/Marrowin").c_str(), 0700), 0);
         ASSERT_EQ(::mkfifo((runtime + "/Marrowin/mw_spoilt.lock").c_str(), 0600), 0);
       },
       "/Marrowin/mw_spoilt.lock", "is not a regular file"},
      {"lock file of another account", true,
       [](const std::string& runtime, const std::string&) {
         ASSERT_EQ(::mkdir((runtime + "/Marrowin").c_str(), 0700), 0);
         const std::string file = runtime + "/Marrowin/mw_spoilt.lock";
         const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ::close(fd);
         ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
       },
       "/Marrowin/mw_spoilt.lock", "is owned by another account"},
  };
  std::string skipped;
  for (const Case& c : cases) {
    if (c.needsRoot && !root) {
      skipped += std::string(" [") + c.what + "]";
      continue;
    }
    EnvGuard env;
    TempFolder tmp, away;
    const std::string runtime = tmp / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    env.Set("XDG_RUNTIME_DIR", runtime);
    env.Set("HOME", tmp / "home");
    c.spoil(runtime, away.path());
    for (LockWait wait : {LockWait::Try, LockWait::Block}) {
      FileLock lock = platform::AcquireNamedLock(kName, wait);
      EXPECT_FALSE(lock.Held()) << c.what;
      EXPECT_FALSE(lock.Busy()) << c.what;
      EXPECT_NE(lock.Reason().find(runtime + c.named + " "), std::string::npos) << c.what << ": " << lock.Reason();
      EXPECT_NE(lock.Reason().find(c.why), std::string::npos) << c.what << ": " << lock.Reason();
    }
    EXPECT_TRUE(std::filesystem::is_empty(away.path())) << c.what;
    EXPECT_FALSE(std::filesystem::exists(tmp / "home")) << c.what << ": no other folder was taken instead";
  }
  if (!skipped.empty()) GTEST_SKIP() << "giving a file to another account needs root; not run:" << skipped;
}

// A runtime folder that is not this account's alone is no place for locks,
// and no error either: the cache folder serves.
TEST(NamedLock, ARuntimeFolderNotOfThisAccountGivesWayToTheCache) {
  for (const bool otherOwner : {false, true}) {
    if (otherOwner && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
    EnvGuard env;
    TempFolder tmp;
    const std::string runtime = tmp / "run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    if (otherOwner) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    } else {
      ASSERT_EQ(::chmod(runtime.c_str(), 0777), 0);
    }
    env.Set("XDG_RUNTIME_DIR", runtime);
    env.Set("HOME", tmp / "home");
    env.Unset("XDG_CACHE_HOME");
    FileLock lock = platform::AcquireNamedLock("mw_fallback", LockWait::Try);
    ASSERT_TRUE(lock.Held()) << lock.Reason();
    EXPECT_TRUE(std::filesystem::exists(tmp / "home/.cache/Marrowin/locks/mw_fallback.lock"));
    EXPECT_FALSE(std::filesystem::exists(runtime + "/Marrowin"));
  }
}

// A named lock's file goes with its release, and processes that take and
// let go of it in a tight race never hold it at once: a taker that opened
// the file its holder then removed starts again on the new one.
TEST(NamedLock, AReleasedLockIsRemovedAndRacingTakersNeverOverlap) {
  EnvGuard env;
  TempFolder tmp;
  env.Set("XDG_RUNTIME_DIR", tmp.path());
  const std::string file = tmp / "Marrowin/mw_race.lock";
  {
    FileLock lock = platform::AcquireNamedLock("mw_race", LockWait::Try);
    ASSERT_TRUE(lock.Held()) << lock.Reason();
    EXPECT_TRUE(std::filesystem::exists(file));
  }
  EXPECT_FALSE(std::filesystem::exists(file));

  // Shared between the processes: how many hold the lock now, and how often
  // a taker found another inside.
  struct Tally {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> taken{0};
  };
  void* shared = ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Tally* tally = new (shared) Tally;
  constexpr int kProcesses = 4, kRounds = 400;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      for (int round = 0; round < kRounds; ++round) {
        // Half wait, half try again at once: both roads meet removed files.
        FileLock lock = platform::AcquireNamedLock("mw_race", p % 2 == 0 ? LockWait::Block : LockWait::Try);
        if (!lock.Held()) {
          if (!lock.Busy()) ::_exit(2);
          continue;
        }
        if (tally->inside.fetch_add(1) != 0) tally->overlaps.fetch_add(1);
        tally->taken.fetch_add(1);
        ::sched_yield();
        tally->inside.fetch_sub(1);
      }
      ::_exit(0);
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(tally->overlaps.load(), 0);
  EXPECT_GE(tally->taken.load(), kRounds * kProcesses / 2);  // every waiting round took it
  EXPECT_FALSE(std::filesystem::exists(file));
  ::munmap(shared, sizeof(Tally));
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
