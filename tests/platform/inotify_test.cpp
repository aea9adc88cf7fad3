#include "platform/inotify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "tests/platform/temp_folder.h"

namespace {

using platform::FolderChanges;
using platform::TreeChanges;
namespace fs = std::filesystem;

// Waits up to two seconds for a notification; the accumulated flags.
TreeChanges Next(FolderChanges& changes) {
  TreeChanges all;
  for (int i = 0; i < 20 && !all.changed; ++i) {
    const TreeChanges seen = changes.Wait(100);
    all.changed |= seen.changed;
    all.rescan |= seen.rescan;
  }
  return all;
}

void Touch(const std::string& path) { ASSERT_TRUE(platform::WriteWholeFile(path, "x")); }

TEST(FolderChanges, SeesChangesInFoldersMadeAfterTheWatchBegan) {
  testing_files::TempFolder root;
  auto changes = FolderChanges::Open();
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->WatchTree(root.path()));
  EXPECT_FALSE(changes->Wait(0).changed);

  // A folder tree made in one go: its innermost folder is watched too.
  fs::create_directories(root / "a/b/c");
  EXPECT_TRUE(Next(*changes).changed);
  while (changes->Wait(50).changed) {
  }
  Touch(root / "a/b/c/f.txt");
  EXPECT_TRUE(Next(*changes).changed);

  // Hidden names are no part of the tree.
  while (changes->Wait(50).changed) {
  }
  Touch(root / "a/.swap");
  EXPECT_FALSE(changes->Wait(200).changed);

  // A renamed folder leaves stale paths behind: a rescan is asked for.
  fs::rename(root / "a", root / "z");
  EXPECT_TRUE(Next(*changes).rescan);
  ASSERT_TRUE(changes->WatchTree(root.path()));
  fs::create_directory(root / "z/b/new");
  EXPECT_TRUE(Next(*changes).changed);
  while (changes->Wait(50).changed) {
  }
  Touch(root / "z/b/new/f.txt");
  EXPECT_TRUE(Next(*changes).changed);
}

TEST(FolderChanges, FolderOnlyReachLeavesSubfoldersUnwatched) {
  testing_files::TempFolder root;
  fs::create_directories(root / "deep/er");
  auto changes = FolderChanges::Open();
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->WatchTree(root.path(), FolderChanges::Reach::FolderOnly));

  Touch(root / "deep/er/f.txt");
  EXPECT_FALSE(changes->Wait(200).changed);
  Touch(root / "top.txt");
  EXPECT_TRUE(Next(*changes).changed);
}

TEST(FolderChanges, WakeEndsAWaitFromAnotherThread) {
  testing_files::TempFolder root;
  auto changes = FolderChanges::Open();
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->WatchTree(root.path()));
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    changes->Wake();
  });
  const TreeChanges seen = changes->Wait(10000);
  waker.join();
  EXPECT_TRUE(seen.woken);
  EXPECT_FALSE(seen.changed);
  changes->Wake();
  EXPECT_FALSE(changes->Pause(10000));
  EXPECT_TRUE(changes->Pause(1));

  EXPECT_FALSE(changes->WatchTree(root / "missing"));
  Touch(root / "file");
  EXPECT_FALSE(changes->WatchTree(root / "file"));
}

}  // namespace
