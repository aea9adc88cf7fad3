// The watcher works from what notifications name: a save or an outside edit
// costs work for that file only; the whole tree is walked again only when
// notifications were lost, and a change no notification told is still found
// by the safety sweep. A large fold leaves the store lock free between holds.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tests/vcstore/watcher_fixture.h"

namespace {

namespace fs = std::filesystem;

class WatchByEvents : public WatcherTest {
 protected:
  std::uint64_t Walks() {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    return store_->watcherMemory.walks;
  }
  std::uint64_t Weighed() {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    return store_->watcherMemory.filesWeighed;
  }
  // Becomes, with room for a fold of thousands of files on a loaded machine.
  bool BecomesSlowly(const std::string& rel, const std::string& expected) {
    for (int i = 0; i < 120 && State(rel) != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return State(rel) == expected;
  }
  // count files of "tree/dNN/fNNN.txt", 100 to a folder.
  void MakeTree(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string folder = Work("tree/d" + std::to_string(i / 100));
      if (i % 100 == 0) {
        ASSERT_TRUE(MakeDirectories(folder));
      }
      ASSERT_TRUE(WriteFileBytes(folder + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i)));
    }
  }
};

TEST_F(WatchByEvents, ASaveAndAnOutsideEditCostWorkForThoseFilesOnly) {
  MakeTree(2000);
  StartWatching(*store_);
  ASSERT_TRUE(PassAfterNow());
  const std::uint64_t walks = Walks();
  const std::uint64_t weighed = Weighed();

  {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    ASSERT_TRUE(Save(store_->FindFile("tree/d7/f700.txt"), "saved by alice"));
  }
  Write(Work("tree/d3/f300.txt"), "edited outside");
  ASSERT_TRUE(Becomes("tree/d3/f300.txt", "v2 external live edited outside"));
  ASSERT_TRUE(RemoveFile(Work("tree/d4/f400.txt")));
  ASSERT_TRUE(Becomes("tree/d4/f400.txt", "v2 external deleted file 400"));
  ASSERT_TRUE(MakeDirectories(Work("tree/new/deeper")));
  Write(Work("tree/new/deeper/g.txt"), "g");
  ASSERT_TRUE(Becomes("tree/new/deeper/g.txt", "v1 external live g"));
  ASSERT_TRUE(PassAfterNow());

  EXPECT_EQ(State("tree/d7/f700.txt"), "v2 alice live saved by alice");
  EXPECT_EQ(Walks(), walks) << "a change walked the whole tree";
  // The save's own notification, the edit, the delete, the new folder and
  // the sentinels, each looked at a few times at most; far from 2,000.
  EXPECT_LT(Weighed() - weighed, 40u);
}

TEST_F(WatchByEvents, AnOverflowOfNotificationsBringsAWholeWalk) {
  std::ifstream limitFile("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  limitFile >> limit;
  if (limit <= 0 || limit > 60000) GTEST_SKIP() << "the event queue holds " << limit << " events";
  Write(Work("doomed.txt"), "doomed");
  StartWatching(*store_);
  Write(Work("flood/watched.txt"), "the folder is watched");
  ASSERT_TRUE(Becomes("flood/watched.txt", "v1 external live the folder is watched"));
  const std::uint64_t walks = Walks();
  {
    // The thread drains the first notification, then waits for the lock in
    // its pass: meanwhile the kernel's queue overflows.
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    Write(Work("first.txt"), "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int files = static_cast<int>(limit / 4 + 1000);  // create, modify, close and delete each
    for (int i = 0; i < files; ++i) {
      const std::string path = Work("flood/f" + std::to_string(i) + ".txt");
      ASSERT_TRUE(WriteFileBytes(path, "x"));
      ASSERT_TRUE(RemoveFile(path));
    }
    Write(Work("flood/kept.txt"), "kept");
    ASSERT_TRUE(RemoveFile(Work("doomed.txt")));
  }
  ASSERT_TRUE(Becomes("flood/kept.txt", "v1 external live kept"));
  ASSERT_TRUE(Becomes("doomed.txt", "v2 external deleted doomed"));
  EXPECT_EQ(State("first.txt"), "v1 external live first");
  EXPECT_GT(Walks(), walks);
  // Watching goes on by notifications afterwards.
  Write(Work("flood/after.txt"), "after");
  ASSERT_TRUE(Becomes("flood/after.txt", "v1 external live after"));
  EXPECT_EQ(store_->watchMode.load(), WatchMode::Events);
}

// A write through a shared mapping tells inotify nothing: only the sweep,
// seeing the new status, reads the file.
TEST_F(WatchByEvents, TheSafetySweepFindsAChangeNoNotificationTold) {
  MakeTree(300);
  Write(Work("mapped.txt"), "0123456789");
  store_->watchTiming = Fast();
  store_->watchTiming.sweepMs = 300;
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  ASSERT_TRUE(StartWatcher(*store_)) << store_->lastError;
  ASSERT_TRUE(PassAfterNow());
  const std::uint64_t walks = Walks();

  const int fd = ::open(Work("mapped.txt").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* map = ::mmap(nullptr, 10, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::memcpy(map, "ABCDEFGHIJ", 10);
  ::msync(map, 10, MS_SYNC);
  ::munmap(map, 10);
  ::close(fd);
  EXPECT_TRUE(Becomes("mapped.txt", "v2 external live ABCDEFGHIJ")) << State("mapped.txt");
  EXPECT_EQ(Walks(), walks) << "the sweep is no whole walk at once";
}

// Named paths that are no regular file are never opened: a pipe or a link
// standing where a file was is that file's delete, a new one is nothing,
// and the watcher goes on (a read of the pipe would block it for good).
TEST_F(WatchByEvents, PipesAndLinksNamedByNotificationsAreNeverRead) {
  Write(Work("piped.txt"), "was a file");
  Write(Work("linked.txt"), "was a file too");
  StartWatching(*store_);
  ASSERT_TRUE(RemoveFile(Work("piped.txt")));
  ASSERT_EQ(::mkfifo(Work("piped.txt").c_str(), 0600), 0);
  ASSERT_TRUE(RemoveFile(Work("linked.txt")));
  fs::create_symlink("/dev/zero", Work("linked.txt"));
  ASSERT_EQ(::mkfifo(Work("newpipe.txt").c_str(), 0600), 0);
  fs::create_symlink("/etc/hostname", Work("newlink.txt"));
  ASSERT_TRUE(Becomes("piped.txt", "v2 external deleted was a file"));
  ASSERT_TRUE(Becomes("linked.txt", "v2 external deleted was a file too"));
  ASSERT_TRUE(PassAfterNow());
  EXPECT_EQ(State("newpipe.txt"), "-");
  EXPECT_EQ(State("newlink.txt"), "-");
  // A renamed folder of many files: a whole walk moves them all.
  MakeTree(1500);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(BecomesSlowly("tree/d14/f1499.txt", "v1 external live file 1499"));
  const auto made = std::chrono::steady_clock::now();
  fs::rename(Work("tree"), Work("renamed"));
  ASSERT_TRUE(BecomesSlowly("renamed/d14/f1499.txt", "v1 external live file 1499"));
  ASSERT_TRUE(BecomesSlowly("tree/d14/f1499.txt", "v2 external deleted file 1499"));
  std::printf("1,500 new files folded in %lld ms, their folder's rename in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(made - start).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - made)
                      .count()));
  ASSERT_TRUE(Becomes("renamed/d0/f0.txt", "v1 external live file 0"));
  Write(Work("renamed/d3/late.txt"), "watched under the new name");
  ASSERT_TRUE(Becomes("renamed/d3/late.txt", "v1 external live watched under the new name"));
}

TEST_F(WatchByEvents, AFoldOfThousandsOfChangesLetsTheStoreLockGoBetweenHolds) {
  MakeTree(3000);
  StartWatching(*store_);
  ASSERT_TRUE(PassAfterNow());
  for (int i = 0; i < 3000; ++i) {
    ASSERT_TRUE(WriteFileBytes(Work("tree/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"), "new"));
  }
  // Wait until the pass records, then take the lock as a command would.
  bool passRan = false;
  for (int i = 0; i < 1000 && !passRan; ++i) {
    passRan = store_->syncState.load() == 1 && State("tree/d0/f0.txt") != "v1 loaded live file 0";
    if (!passRan) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(passRan);
  int tookDuringPass = 0;
  for (int i = 0; i < 5; ++i) {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    if (store_->syncState.load() == 1 && store_->FindFile("tree/d29/f2999.txt")->versionNumber == 1) ++tookDuringPass;
  }
  EXPECT_GT(tookDuringPass, 0) << "the lock was held until the fold ended";
  EXPECT_TRUE(BecomesSlowly("tree/d29/f2999.txt", "v2 external live new"));
}

}  // namespace
