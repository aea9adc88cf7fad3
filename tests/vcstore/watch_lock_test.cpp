// One watcher per root on the machine: the lock file, followers in this
// process and in another, and the lock let go whenever a watcher ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/vcstore/watcher_fixture.h"

extern char** environ;

namespace {

const char kFollowerText[] = "watcher owned by another Marrowin process — read-only follower";

TEST(WatchLockName, OneNamePerFolderWhateverItsSpelling) {
  EXPECT_EQ(WatchLockHash("d:\\work\\my-proj"), 0x0c1456f57a5e4584ull);
  testing_files::TempFolder base;
  ASSERT_TRUE(MakeDirectories(base / "My-Proj"));
  ASSERT_TRUE(MakeDirectories(base / "my-proj"));
  std::filesystem::create_directory_symlink(base / "My-Proj", base / "link");
  const std::string name = WatchLockName(base / "My-Proj");
  EXPECT_TRUE(HasPrefix(name, "myproj_")) << name;
  EXPECT_EQ(name.size(), 7u + 16u);
  EXPECT_EQ(WatchLockName(base / "My-Proj/"), name);
  EXPECT_EQ(WatchLockName(base / "link"), name);
  EXPECT_EQ(WatchLockName(base / "x/../My-Proj"), name);
  EXPECT_NE(WatchLockName(base / "my-proj"), name);  // two folders on Linux
  EXPECT_EQ(WatchLockName(base / std::string(40, 'a')).size(), 24u + 17u);
}

using WatchLock = WatcherTest;

// Polls the condition for up to five seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST_F(WatchLock, ASecondStoreOfTheRootFollowsUntilTheOwnerStops) {
  StartWatching(*store_);
  EXPECT_FALSE(store_->follower);
  VcStore second("bob");
  second.setDiskRoot(work_.path() + "/");
  second.watchTiming = Fast();
  EXPECT_FALSE(StartWatcher(second));
  EXPECT_EQ(second.lastError, kFollowerText);
  EXPECT_TRUE(second.follower);
  EXPECT_EQ(second.watchMode.load(), WatchMode::Follower);

  // The follower takes the root over on its own once the owner lets go,
  // and then sees outside edits.
  StopWatcher(*store_);
  EXPECT_TRUE(WaitFor([&]() { return second.watchMode.load() == WatchMode::Events; })) << WatchModeWord(second.watchMode.load());
  Write(Work("after.txt"), "seen by the new owner");
  EXPECT_TRUE(WaitFor([&]() {
    std::lock_guard<std::recursive_mutex> hold(second.lock);
    return second.FindFile("after.txt") != nullptr;
  }));
  StopWatcher(second);
  EXPECT_FALSE(second.follower);
  EXPECT_EQ(second.watchMode.load(), WatchMode::Off);
}

TEST_F(WatchLock, TheLockIsLetGoWhenTheWatcherEnds) {
  StartWatching(*store_);
  EXPECT_FALSE(AcquireWatchLock(work_.path()).Held());
  StopWatcher(*store_);
  EXPECT_TRUE(AcquireWatchLock(work_.path()).Held());

  // A root change notifications cannot reach (a file, not a folder) is
  // still watched, on timed passes, and says so; stopping lets the root go.
  Write(Work("plain"), "not a folder");
  VcStore broken("alice");
  broken.setDiskRoot(Work("plain"));
  broken.watchTiming = Fast();
  ASSERT_TRUE(StartWatcher(broken));
  EXPECT_TRUE(broken.running.load());
  EXPECT_EQ(broken.watchMode.load(), WatchMode::TimedPasses);
  EXPECT_FALSE(AcquireWatchLock(Work("plain")).Held());
  StopWatcher(broken);
  EXPECT_TRUE(AcquireWatchLock(Work("plain")).Held());
}

// The other process: a store of the root named by the environment starts
// its watcher, prints "owner" or "follower" and waits to be killed.
TEST(WatchLockChild, HoldsTheRootUntilKilled) {
  const char* root = std::getenv("MW_TEST_WATCH_ROOT");
  const char* data = std::getenv("MW_TEST_WATCH_DATA");
  if (root == nullptr || data == nullptr) GTEST_SKIP() << "runs only as the child of another test";
  SetDataRootOverride(data);
  VcStore store("child");
  store.setDiskRoot(root);
  std::printf("%s\n", StartWatcher(store) ? "owner" : "follower");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(60));
}

// Starts the child test in a new process and returns its first line.
class ChildStore {
 public:
  ChildStore(const std::string& root, const std::string& data) {
    std::vector<std::string> env{"MW_TEST_WATCH_ROOT=" + root, "MW_TEST_WATCH_DATA=" + data};
    for (char** var = environ; *var != nullptr; ++var) env.emplace_back(*var);
    std::vector<char*> envp;
    for (std::string& var : env) envp.push_back(var.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=WatchLockChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~ChildStore() {
    Kill();
    if (out_ >= 0) ::close(out_);
  }
  // The child's verdict, "" when it said none within ten seconds (gtest
  // prints lines of its own before it).
  std::string Verdict() {
    std::string text;
    for (;;) {
      for (const std::string& line : SplitLinesRaw(text)) {
        if (line == "owner" || line == "follower") return line;
      }
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 10000) <= 0) return "";
      char buffer[256];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return "";
      text.append(buffer, static_cast<size_t>(n));
    }
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST_F(WatchLock, AnotherProcessCannotWatchTheSameRoot) {
  StartWatching(*store_);
  {
    ChildStore child(work_.path(), data_.path());
    EXPECT_EQ(child.Verdict(), "follower");
  }
  StopWatcher(*store_);

  ChildStore owner(work_.path(), data_.path());
  ASSERT_EQ(owner.Verdict(), "owner");
  EXPECT_FALSE(StartWatcher(*store_));
  EXPECT_EQ(store_->lastError, kFollowerText);
  EXPECT_TRUE(store_->follower);
  owner.Kill();  // the kernel lets go of a dead owner's lock, and the follower takes over
  EXPECT_TRUE(WaitFor([&]() { return store_->watchMode.load() == WatchMode::Events; }));
  EXPECT_FALSE(AcquireWatchLock(work_.path()).Held());
}

}  // namespace
