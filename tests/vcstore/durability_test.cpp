// "OK" means on disk: a delete or a move syncs the history lines it
// appended and every folder it changed, in the working tree as in the
// mirror (folders it made included), so that a power cut after the answer
// can neither turn a version's author into "external" nor bring back a
// moved or deleted file. Run in a batch, the syncs show as its notes.
#include <algorithm>

#include "platform/deferred_syncs.h"
#include "tests/vcstore/store_fixture.h"

namespace {

using Durability = StoreTest;

// The paths a batch would sync that are missing from it.
std::vector<std::string> DurabilityMissing(const std::vector<std::string>& noted,
                                           const std::vector<std::string>& expected) {
  std::vector<std::string> missing;
  for (const std::string& path : expected) {
    if (std::find(noted.begin(), noted.end(), path) == noted.end()) missing.push_back(path);
  }
  return missing;
}

std::string LogIn(const std::string& folder) { return JoinPath(folder, DirectoryEvolutionLogName); }

TEST_F(Durability, DeletesAndMovesSyncTheirLinesAndEveryFolderTheyChanged) {
  Create("sub/a.txt", "a1");
  Create("sub/b.txt", "b1");
  const std::string mirrorSub = ParentPath(Mirror("sub/a.txt"));
  const std::string mirrorDeep = ParentPath(Mirror("new/deep/b.txt"));
  const std::vector<std::string> none;
  {
    // The working file leaves sub/, its mirror copy becomes the tombstone.
    platform::DeferredSyncs batch;
    ASSERT_TRUE(store_->TombstoneFile(store_->FindFile("sub/a.txt"))) << store_->lastError;
    EXPECT_EQ(DurabilityMissing(batch.NotedFolders(), {Work("sub"), mirrorSub}), none);
    EXPECT_EQ(DurabilityMissing(batch.NotedFiles(), {LogIn(mirrorSub)}), none);
  }
  {
    // Into folders that do not exist yet, here and in the mirror: the
    // folders made count as changes of the folders that hold them.
    platform::DeferredSyncs batch;
    ASSERT_TRUE(store_->MoveVersionedFile(store_->FindFile("sub/b.txt"), "new/deep/b.txt")) << store_->lastError;
    EXPECT_EQ(DurabilityMissing(batch.NotedFolders(), {Work("sub"), Work("new/deep"), Work("new"), work_.path(),
                                                        mirrorSub, mirrorDeep, ParentPath(mirrorDeep)}),
              none);
    EXPECT_EQ(DurabilityMissing(batch.NotedFiles(), {LogIn(mirrorSub), LogIn(mirrorDeep)}), none);
  }
  {
    // A moved-in file has no copy of its own: its working file itself goes
    // to the tombstone, leaving new/deep.
    platform::DeferredSyncs batch;
    ASSERT_TRUE(store_->TombstoneFile(store_->FindFile("new/deep/b.txt"))) << store_->lastError;
    EXPECT_EQ(DurabilityMissing(batch.NotedFolders(), {Work("new/deep"), mirrorDeep}), none);
    EXPECT_EQ(DurabilityMissing(batch.NotedFiles(), {LogIn(mirrorDeep)}), none);
  }
  EXPECT_FALSE(PathExists(Work("sub/a.txt")));
  EXPECT_FALSE(PathExists(Work("sub/b.txt")));
  EXPECT_FALSE(PathExists(Work("new/deep/b.txt")));
}

TEST_F(Durability, ACacheStoreSyncsTheFoldersOfItsRealFiles) {
  VcPolicy policy;
  policy.cachewt = true;
  store_->SetPolicy(policy);
  Create("a.txt", "a1");
  Create("sub/b.txt", "b1");
  const std::vector<std::string> none;
  {
    platform::DeferredSyncs batch;
    ASSERT_TRUE(store_->MoveVersionedFile(store_->FindFile("a.txt"), "moved/a.txt")) << store_->lastError;
    EXPECT_EQ(DurabilityMissing(batch.NotedFolders(), {work_.path(), Work("moved")}), none);
  }
  {
    platform::DeferredSyncs batch;
    ASSERT_TRUE(store_->TombstoneFile(store_->FindFile("sub/b.txt"))) << store_->lastError;
    EXPECT_EQ(DurabilityMissing(batch.NotedFolders(), {Work("sub")}), none);
  }
  EXPECT_EQ(Read(Work("moved/a.txt")), "a1");
  EXPECT_FALSE(PathExists(Work("sub/b.txt")));
}

}  // namespace
