#include "tests/vcstore/store_fixture.h"
#include "vcstore/cache.h"

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

std::unique_ptr<mrw::File> CacheTestFile(const std::string& path) {
  auto file = std::make_unique<mrw::File>();
  file->name = path;
  return file;
}

class CacheMode : public StoreTest {
 protected:
  CacheMode() {
    VcPolicy policy;
    policy.cachewt = true;
    store_->SetPolicy(policy);
    store_->availableMemory = [this] {
      readings_++;
      if (script_.empty()) return free_;
      const std::uint64_t next = script_.front();
      script_.erase(script_.begin());
      return next;
    };
  }
  std::uint64_t free_ = 16 * kGiB;
  std::vector<std::uint64_t> script_;  // readings to give before falling back to free_
  int readings_ = 0;
};

TEST_F(CacheMode, ResolvingLoadsFromDiskAsVersionOne) {
  ASSERT_TRUE(MakeDirectories(Work("dir")));
  ASSERT_TRUE(WriteFileBytes(Work("dir/file.txt"), "disk"));
  mrw::File* file = mrw::AsFile(store_->ResolveNode("file.txt", "dir"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->name, "dir/file.txt");
  EXPECT_EQ(Versions(*file), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(AuthorText(file->history[0].author), "alice");
  EXPECT_EQ(store_->lruStamps["dir/file.txt"], 1u);
  EXPECT_EQ(store_->ResolveNode("dir/file.txt"), file);
  EXPECT_EQ(store_->lruStamps["dir/file.txt"], 2u);
  for (const char* refused : {"dir", "missing.txt", "a..b.txt", "../x.txt"}) {
    EXPECT_EQ(store_->ResolveNode(refused), nullptr) << refused;
  }
}

TEST_F(CacheMode, CheckInWritesThroughWithoutVersions) {
  mrw::File file;
  file.name = "new.txt";
  file.workingBytes = "x";
  EXPECT_TRUE(store_->CheckInFile(&file, false));
  EXPECT_TRUE(file.history.empty());
  EXPECT_EQ(Read(Work("new.txt")), "x");
  EXPECT_FALSE(PathExists(data_ / ".versioncontrol"));
  EXPECT_EQ(store_->lruStamps.count("new.txt"), 1u);
  ASSERT_TRUE(WriteFileBytes(Work("blocked"), "file"));
  file.name = "blocked/x.txt";
  EXPECT_FALSE(store_->CheckInFile(&file, false));
  EXPECT_EQ(store_->lastError, "temp write failed");
}

TEST_F(CacheMode, DeleteRemovesTheRealFileAndLeavesNoTraces) {
  ASSERT_TRUE(WriteFileBytes(Work("a.txt"), "a"));
  mrw::File* file = mrw::AsFile(store_->ResolveNode("a.txt"));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(store_->TombstoneFile(file));
  EXPECT_TRUE(IsTombstoned(*file));
  EXPECT_FALSE(PathExists(Work("a.txt")));
  EXPECT_FALSE(PathExists(Work("a.txt") + TombstoneSuffix));
  EXPECT_EQ(store_->lruStamps.count("a.txt"), 0u);
}

TEST_F(CacheMode, EvictsLeastRecentlyUsedUntilEnoughIsFree) {
  std::lock_guard<std::recursive_mutex> hold(store_->lock);
  for (const char* path : {"a", "b", "c", "d", "keep", "held"}) {
    store_->pathIndex.Put(CacheTestFile(path));
  }
  store_->lruStamps = {{"a", 5}, {"b", 2}, {"c", 9}, {"d", 3}, {"keep", 1}, {"held", 1}};
  store_->lockTable["held"] = "bob";
  free_ = 9 * kGiB;
  EnforceRamBudget(*store_, "keep");
  EXPECT_EQ(store_->pathIndex.size(), 6u);  // 9 GiB free: nothing to do

  // 7 GiB: evict b (2), then d (3); the third reading reports 10 GiB.
  script_ = {7 * kGiB, 8 * kGiB, 10 * kGiB};
  readings_ = 0;
  EnforceRamBudget(*store_, "keep");
  EXPECT_EQ(readings_, 3);
  EXPECT_FALSE(store_->pathIndex.Contains("b"));
  EXPECT_FALSE(store_->pathIndex.Contains("d"));
  EXPECT_TRUE(store_->pathIndex.Contains("a"));

  // Still short: everything evictable goes; the kept and the locked path stay.
  free_ = 1 * kGiB;
  EnforceRamBudget(*store_, "keep");
  EXPECT_EQ(store_->pathIndex.size(), 2u);
  EXPECT_TRUE(store_->pathIndex.Contains("keep"));
  EXPECT_TRUE(store_->pathIndex.Contains("held"));

  // A failed reading (0) never starts an eviction.
  store_->pathIndex.Put(CacheTestFile("z"));
  store_->lruStamps["z"] = 1;
  free_ = 0;
  EnforceRamBudget(*store_, "keep");
  EXPECT_TRUE(store_->pathIndex.Contains("z"));
}

TEST_F(CacheMode, EvictedFileIsReloadedWithItsCurrentDiskBytes) {
  ASSERT_TRUE(WriteFileBytes(Work("a.txt"), "old"));
  ASSERT_TRUE(WriteFileBytes(Work("b.txt"), "b"));
  ASSERT_NE(store_->ResolveNode("a.txt"), nullptr);
  ASSERT_TRUE(WriteFileBytes(Work("a.txt"), "new"));
  free_ = 7 * kGiB;
  script_ = {7 * kGiB, 7 * kGiB, 11 * kGiB};
  ASSERT_NE(store_->ResolveNode("b.txt"), nullptr);  // evicts a.txt, keeps b.txt
  EXPECT_FALSE(store_->pathIndex.Contains("a.txt"));
  free_ = 16 * kGiB;
  mrw::File* again = mrw::AsFile(store_->ResolveNode("a.txt"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->workingBytes, "new");
  EXPECT_EQ(again->versionNumber, 1u);
}

TEST(VersionedStore, NeverEvictsAndNeverReloads) {
  VcStore store("cli");
  store.availableMemory = [] { return std::uint64_t{1}; };
  store.pathIndex.Put(CacheTestFile("a"));
  store.lruStamps["a"] = 1;
  EnforceRamBudget(store, "");
  EXPECT_EQ(store.pathIndex.size(), 1u);
  EXPECT_EQ(ReloadFromDisk(store, "a"), nullptr);
}

}  // namespace
