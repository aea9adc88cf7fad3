#include "platform/inotify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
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

// Everything named within about half a second of quiet, sorted: "f:" for
// paths, "d:" for folders; "rescan" when one was asked for.
std::vector<std::string> Named(FolderChanges& changes) {
  std::vector<std::string> named;
  for (int quiet = 0; quiet < 5;) {
    const TreeChanges seen = changes.Wait(100);
    quiet = seen.changed ? 0 : quiet + 1;
    if (seen.rescan) named.push_back("rescan");
    for (const std::string& path : seen.paths) named.push_back("f:" + path);
    for (const std::string& folder : seen.folders) named.push_back("d:" + folder);
  }
  std::sort(named.begin(), named.end());
  named.erase(std::unique(named.begin(), named.end()), named.end());
  return named;
}

TEST(FolderChanges, NamesWhatChangedRelativeToTheRoot) {
  testing_files::TempFolder root;
  fs::create_directories(root / "src/lib");
  Touch(root / "src/lib/old.txt");
  auto changes = FolderChanges::Open();
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->WatchTree(root.path()));
  using Names = std::vector<std::string>;

  Touch(root / "top.txt");
  Touch(root / "src/lib/a.c");
  fs::remove(root / "src/lib/old.txt");
  EXPECT_EQ(Named(*changes), (Names{"f:src/lib/a.c", "f:src/lib/old.txt", "f:top.txt"}));

  // A file renamed within the tree names both of its paths; a link and a
  // pipe are named like files; hidden names are never named.
  fs::rename(root / "top.txt", root / "src/top2.txt");
  fs::create_symlink("/etc/passwd", root / "link");
  Touch(root / ".hidden");
  EXPECT_EQ(Named(*changes), (Names{"f:link", "f:src/top2.txt", "f:top.txt"}));

  // A new folder tree is named as one folder; a deleted folder is named.
  fs::create_directories(root / "new/deeper");
  Touch(root / "new/deeper/x.txt");
  const Names made = Named(*changes);
  EXPECT_TRUE(std::find(made.begin(), made.end(), "d:new") != made.end()) << testing::PrintToString(made);
  fs::remove_all(root / "new");
  const Names removed = Named(*changes);
  EXPECT_TRUE(std::find(removed.begin(), removed.end(), "d:new") != removed.end())
      << testing::PrintToString(removed);

  // A renamed folder: its watches' paths are stale, so a walk is asked for.
  fs::rename(root / "src", root / "source");
  EXPECT_EQ(Named(*changes), (Names{"rescan"}));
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

// What one TreeChanges names, sorted as Named sorts them.
std::vector<std::string> NamesIn(const TreeChanges& seen) {
  std::vector<std::string> named;
  if (seen.rescan) named.push_back("rescan");
  for (const std::string& path : seen.paths) named.push_back("f:" + path);
  for (const std::string& folder : seen.folders) named.push_back("d:" + folder);
  std::sort(named.begin(), named.end());
  return named;
}

// Another thread sees what the waiter was told until the waiter's next round
// begins, and what that thread drains first still reaches the waiter.
TEST(FolderChanges, ToldShowsTheRoundUntilTheWaiterBeginsTheNext) {
  testing_files::TempFolder root;
  fs::create_directories(root / "sub");
  auto changes = FolderChanges::Open();
  ASSERT_NE(changes, nullptr);
  ASSERT_TRUE(changes->WatchTree(root.path()));

  // Drained by Told first: the waiter's Wait still returns it.
  Touch(root / "a.txt");
  EXPECT_EQ(NamesIn(changes->Told()), std::vector<std::string>{"f:a.txt"});
  EXPECT_EQ(NamesIn(changes->Wait(0)), std::vector<std::string>{"f:a.txt"});
  // Returned to the waiter, not yet dealt with: Told still shows it, beside
  // what came since.
  Touch(root / "sub/b.txt");
  EXPECT_EQ(NamesIn(changes->Told()), (std::vector<std::string>{"f:a.txt", "f:sub/b.txt"}));
  EXPECT_EQ(NamesIn(changes->Wait(0)), std::vector<std::string>{"f:sub/b.txt"});
  // A wait that may block begins the next round: nothing is left to tell.
  EXPECT_FALSE(changes->Wait(50).changed);
  const TreeChanges quiet = changes->Told();
  EXPECT_FALSE(quiet.changed);
  EXPECT_TRUE(NamesIn(quiet).empty());

  // A rescan drained by Told is still the waiter's to make.
  fs::rename(root / "sub", root / "moved");
  EXPECT_TRUE(changes->Told().rescan);
  EXPECT_TRUE(Next(*changes).rescan);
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
