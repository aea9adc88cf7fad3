// A watcher pass may replace any node of a store while it holds the store's
// lock. The verbs hold that lock from lookup to last use, so a node is never
// freed under a running verb. Here a thread keeps replacing the node (the
// old one is freed each time) while lines read and change the file; a verb
// that let go of the lock early would read freed memory (the sanitizer
// builds report it; a plain build sees torn replies or crashes).
#include <atomic>
#include <thread>

#include "tests/fscommands/fs_fixture.h"

namespace {

using NodeLifetimeTest = FsFixture;

TEST_F(NodeLifetimeTest, VerbsNeverUseANodeAnotherThreadReplaces) {
  const std::string first(4096, 'a');
  Create("a.txt", first);
  Create("b.txt", "b\n");
  std::atomic<bool> stop{false};
  std::thread watcher([this, &stop] {
    while (!stop.load()) {
      std::lock_guard<std::recursive_mutex> hold(primary_->lock);
      primary_->pathIndex.Put(primary_->pathIndex.Find("a.txt")->clone());
    }
  });

  std::string current = first;
  for (int round = 0; round < 200; ++round) {
    if (round % 20 == 0) {
      current = std::string(4096, static_cast<char>('b' + round / 20));
      ASSERT_EQ(Run(Checkin("a.txt", current)).rfind("OK: checked in a.txt v", 0), 0u);
    }
    ASSERT_EQ(Run("fs:cat a.txt"), current);
    ASSERT_EQ(Run("fsvctl:open <path>a.txt</path><version>1</version>"), first);
    ASSERT_EQ(Run("fsvctl:log <path>a.txt</path>").rfind("LOG a.txt  (", 0), 0u);
    ASSERT_EQ(Run("fsvctl:diff <path>a.txt</path><a>1</a>").rfind("=== FILE DIFF ===", 0), 0u);
    ASSERT_EQ(Run("fsvctl:diff <a>a.txt</a><b>b.txt</b>").rfind("=== FILE DIFF ===", 0), 0u);
  }
  stop.store(true);
  watcher.join();
}

}  // namespace
