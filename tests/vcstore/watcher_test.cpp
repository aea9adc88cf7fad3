#include "tests/vcstore/watcher_fixture.h"

#include <utility>

namespace {

namespace fs = std::filesystem;

using Watcher = WatcherTest;

TEST_F(Watcher, OutsideEditsBecomeVersionsByExternal) {
  SharedHookLog hooks;
  StartWatching(*store_);

  Write(Work("n.txt"), "one");
  ASSERT_TRUE(Becomes("n.txt", "v1 external live one")) << State("n.txt");
  EXPECT_EQ(Read(Mirror("n.txt")), "one");

  ASSERT_TRUE(AppendFileBytes(Work("n.txt"), " two"));
  ASSERT_TRUE(Becomes("n.txt", "v2 external live one two")) << State("n.txt");
  EXPECT_EQ(Read(Archive("n.txt", 1)), "one");
  EXPECT_EQ(Read(Mirror("n.txt")), "one two");

  // An editor's save: a hidden temporary file renamed over the file.
  Write(Work(".n.txt.swp"), "three");
  fs::rename(Work(".n.txt.swp"), Work("n.txt"));
  ASSERT_TRUE(Becomes("n.txt", "v3 external live three")) << State("n.txt");
  EXPECT_EQ(Read(Archive("n.txt", 2)), "one two");

  // A delete keeps the bytes in RAM and the last copy as the tombstone.
  ASSERT_TRUE(RemoveFile(Work("n.txt")));
  ASSERT_TRUE(Becomes("n.txt", "v4 external deleted three")) << State("n.txt");
  EXPECT_EQ(Read(Mirror("n.txt") + TombstoneSuffix), "three");

  Write(Work("n.txt"), "four");
  ASSERT_TRUE(Becomes("n.txt", "v5 external live four")) << State("n.txt");

  // A new folder tree is watched as it appears; a renamed folder moves its
  // files: deleted under the old name, created under the new one.
  Write(Work("deep/er/est/f.txt"), "f");
  ASSERT_TRUE(Becomes("deep/er/est/f.txt", "v1 external live f")) << State("deep/er/est/f.txt");
  fs::rename(Work("deep"), Work("moved"));
  ASSERT_TRUE(Becomes("moved/er/est/f.txt", "v1 external live f")) << State("moved/er/est/f.txt");
  ASSERT_TRUE(Becomes("deep/er/est/f.txt", "v2 external deleted f")) << State("deep/er/est/f.txt");
  Write(Work("moved/er/g.txt"), "g");
  ASSERT_TRUE(Becomes("moved/er/g.txt", "v1 external live g"));

  // Files the policy refuses are never taken in.
  Write(Work("tool.exe"), "binary");
  ASSERT_TRUE(PassAfterNow());
  EXPECT_EQ(State("tool.exe"), "-");

  const std::vector<std::string> seen = hooks.lines();
  for (const char* line : {"external n.txt 0->1", "external n.txt 1->2", "external n.txt 2->3",
                           "external n.txt 4->5", "external moved/er/est/f.txt 0->1"}) {
    EXPECT_TRUE(VectorContains(seen, line)) << line;
  }
  EXPECT_FALSE(VectorContains(seen, "external n.txt 3->4"));  // deletes fire no hook
  std::vector<std::string> log;
  for (const std::string& line : LogLines("")) {
    if (HasPrefix(line, "n.txt\t")) log.push_back(line);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"n.txt\tcreate\texternal\t1" + DigestOf("one"),
                                           "n.txt\tmodify\texternal\t2" + DigestOf("one two"),
                                           "n.txt\tmodify\texternal\t3" + DigestOf("three"),
                                           "n.txt\tdelete\texternal\t4", "n.txt\trestore\texternal\t5" + DigestOf("four")}));

  // A restart brings the whole chain back under the same numbers, the
  // delete and the bytes before it too.
  StopWatcher(*store_);
  VcPolicy policy;
  policy.watch = false;
  store_ = CreateVcStore(work_.path(), policy, "alice");
  ASSERT_NE(store_, nullptr);
  std::vector<std::string> contents;
  for (const VersionRecord& record : store_->FindFile("n.txt")->history) {
    contents.push_back("v" + std::to_string(record.version) + " " + AuthorText(record.author) + " " +
                       (record.tombstone ? std::string("deleted") : record.bytes.str()));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{"v1 external one", "v2 external one two", "v3 external three",
                                                "v4 external deleted", "v5 external four"}));
  EXPECT_TRUE(IsTombstoned(*store_->FindFile("deep/er/est/f.txt")));
}

TEST_F(Watcher, IdenticalRewritesAndTheStoresOwnWritesMakeNoVersion) {
  SharedHookLog hooks;
  Write(Work("same.txt"), "bytes");
  StartWatching(*store_);
  Write(Work("same.txt"), "bytes");
  {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    Save(store_->FindFile("same.txt"), "saved by alice");
  }
  ASSERT_TRUE(PassAfterNow());
  EXPECT_EQ(State("same.txt"), "v2 alice live saved by alice");
  for (const std::string& line : hooks.lines()) EXPECT_FALSE(HasPrefix(line, "external same.txt")) << line;
}

TEST_F(Watcher, FoldsAnEditInWithinAboutASecondOnTheProductTimings) {
  store_->watchTiming = WatchTiming();
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  ASSERT_TRUE(StartWatcher(*store_));
  Write(Work("a.txt"), "x");
  EXPECT_TRUE(Becomes("a.txt", "v1 external live x"));  // five seconds at most, typically 150 ms
  StopWatcher(*store_);
  EXPECT_FALSE(store_->running.load());
}

// Watched from before its load (as every enrolled store is), a store walks
// its tree once: the load is the watcher's first pass, and what changes after
// the load read a file, while it is still taking files in, comes as
// notifications.
TEST_F(Watcher, ChangesMadeWhileTheStoreLoadsBecomeVersions) {
  Write(Work("a.txt"), "one");
  Write(Work("b.txt"), "gone soon");
  store_->watchTiming = Fast();
  bool changed = false;
  InstallIngestHook([&](const std::string&, const std::string&, std::uint64_t, std::uint64_t, std::uint64_t,
                        std::uint64_t) {
    if (std::exchange(changed, true)) return;  // every file was read before the first of these calls
    Write(Work("a.txt"), "two");
    Write(Work("c.txt"), "new");
    EXPECT_TRUE(RemoveFile(Work("b.txt")));
  });
  ASSERT_TRUE(LoadEnrolledDirectory(*store_, [this] { WatchBeforeLoad(*store_); }));
  InstallIngestHook(nullptr);
  ASSERT_TRUE(changed);
  ASSERT_TRUE(StartWatcher(*store_)) << store_->lastError;
  {
    std::lock_guard<std::recursive_mutex> hold(store_->lock);
    EXPECT_EQ(store_->watcherMemory.walks, 0u) << "the tree was walked again after the load";
  }
  EXPECT_TRUE(Becomes("a.txt", "v2 external live two")) << State("a.txt");
  EXPECT_TRUE(Becomes("c.txt", "v1 external live new")) << State("c.txt");
  EXPECT_TRUE(Becomes("b.txt", "v2 external deleted gone soon")) << State("b.txt");
}

TEST_F(Watcher, StartRefusesWithoutWatchOrRoot) {
  store_->policy.watch = false;
  EXPECT_FALSE(StartWatcher(*store_));
  EXPECT_EQ(store_->lastError, "oob watch is off by policy (watch=off)");
  VcStore rootless("alice");
  EXPECT_FALSE(StartWatcher(rootless));
  EXPECT_EQ(rootless.lastError, "no disk root to watch");

  store_->policy.watch = true;
  StartWatching(*store_);
  EXPECT_TRUE(StartWatcher(*store_));  // already running
  VcPolicy off;
  off.watch = false;
  store_->SetPolicy(off);
  EXPECT_FALSE(store_->running.load());
}

TEST_F(Watcher, StopsWhileTheCallerHoldsTheStoreLockAndAPassWaitsForIt) {
  StartWatching(*store_);
  std::lock_guard<std::recursive_mutex> hold(store_->lock);
  Write(Work("pending.txt"), "the pass that wants the lock");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  VcPolicy off;
  off.watch = false;
  store_->SetPolicy(off);  // returns: the waiting pass gives up
  EXPECT_FALSE(store_->running.load());
  EXPECT_TRUE(AcquireWatchLock(work_.path()).Held());
  EXPECT_EQ(store_->FindFile("pending.txt"), nullptr);
}

TEST_F(Watcher, PolicyReconciliationTakesNewlyAdmittedFilesInAtOnce) {
  Write(Work("notes.md"), "md");
  store_->policy.extMode = 1;
  store_->policy.exts = {".txt"};
  store_->watchTiming = Fast();
  store_->watchTiming.waitMs = 60000;  // no quiet pass during the test
  ASSERT_TRUE(LoadEnrolledDirectory(*store_));
  ASSERT_TRUE(StartWatcher(*store_));
  EXPECT_EQ(State("notes.md"), "-");
  VcPolicy wider = store_->policy;
  wider.exts.push_back(".md");
  store_->SetPolicy(wider);
  store_->ReconcileStrandedLocks();
  EXPECT_EQ(State("notes.md"), "v1 external live md");
}

}  // namespace
