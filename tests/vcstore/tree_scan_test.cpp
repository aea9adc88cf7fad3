// The walks of a working tree run on several threads; their result must be
// the one a plain depth-first walk on one thread gives, whatever the tree.
#include "vcstore/tree_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/inotify.h"
#include "support/paths.h"
#include "support/unversioned_names.h"
#include "vcstore/folder_walk.h"
#include "tests/platform/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The walk the threads must reproduce: one thread, depth first, a folder's
// files in listing order before its subfolders (also in listing order).
void TreeScanReferenceWalk(const std::string& root, const std::string& rel, std::vector<std::string>& files,
                           std::vector<std::string>& unlisted) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(rel.empty() ? root : JoinPath(root, rel), entries).ok()) unlisted.push_back(rel);
  std::vector<std::string> subfolders;
  for (const platform::DirEntry& entry : entries) {
    if (NeverVersionedName(entry.name)) continue;
    const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
    if (entry.kind == platform::FileKind::File) files.push_back(path);
    if (entry.kind == platform::FileKind::Dir) subfolders.push_back(path);
  }
  for (const std::string& subfolder : subfolders) TreeScanReferenceWalk(root, subfolder, files, unlisted);
}

std::vector<std::string> TreeScanPaths(const TreeScan& scan) {
  std::vector<std::string> paths;
  for (const ScannedFile& file : scan.files) paths.push_back(file.path);
  return paths;
}

void TreeScanWrite(const std::string& path) { ASSERT_TRUE(platform::WriteWholeFile(path, "x")); }

// Enough folders, nested unevenly, for the walk to spread over threads;
// names whose sorted order is not the listing order; names every walk
// skips; links to folders inside and outside the tree, a link to a file and
// a pipe, none of which is ever entered or listed.
void TreeScanBuildTree(const std::string& root, const std::string& outside) {
  for (int top = 0; top < 6; ++top) {
    const std::string pkg = root + "/pkg" + std::to_string(top);
    for (int mid = 0; mid < 2 + top; ++mid) {
      const std::string folder = pkg + "/m" + std::to_string(9 - mid) + "/deep" + std::to_string(mid % 3);
      fs::create_directories(folder);
      for (int f = 0; f < 5; ++f) {
        TreeScanWrite(pkg + "/m" + std::to_string(9 - mid) + "/z" + std::to_string(f) + ".c");
        TreeScanWrite(folder + "/" + std::string(1, static_cast<char>('a' + (7 * f) % 5)) + ".h");
      }
    }
    TreeScanWrite(pkg + "/B.txt");
    TreeScanWrite(pkg + "/a.txt");
  }
  TreeScanWrite(root + "/top.txt");
  fs::create_directories(root + "/.git/objects");
  TreeScanWrite(root + "/.git/objects/pack");
  TreeScanWrite(root + "/pkg0/edit.txt.tmp$");
  TreeScanWrite(root + "/pkg0/old.txt.tombstone");
  fs::create_directories(outside + "/sub");
  TreeScanWrite(outside + "/sub/secret.txt");
  fs::create_directory_symlink(outside, root + "/pkg1/out");
  fs::create_directory_symlink(root + "/pkg2", root + "/pkg3/alias");
  fs::create_symlink(root + "/top.txt", root + "/pkg4/top-link.txt");
  ASSERT_EQ(::mkfifo((root + "/pkg5/pipe").c_str(), 0644), 0);
}

// The built tree and the one-thread walk's answer for it.
struct TreeScanBuilt {
  testing_files::TempFolder root;
  testing_files::TempFolder outside;
  std::vector<std::string> expected;
  std::vector<std::string> unlisted;
  TreeScanBuilt() {
    TreeScanBuildTree(root.path(), outside.path());
    TreeScanReferenceWalk(root.path(), "", expected, unlisted);
  }
};

TEST(TreeScan, ThreadsGiveTheOneThreadWalkInItsOrder) {
  TreeScanBuilt built;
  const testing_files::TempFolder& root = built.root;
  const std::vector<std::string>& expected = built.expected;
  ASSERT_TRUE(built.unlisted.empty());
  ASSERT_GT(expected.size(), 200u);

  const TreeScan listed = ListVisibleTree(root.path());
  EXPECT_EQ(TreeScanPaths(listed), expected);
  EXPECT_TRUE(listed.unlistedFolders.empty());
  for (const ScannedFile& file : listed.files) EXPECT_FALSE(file.statusKnown) << file.path;

  const TreeScan scanned = ScanVisibleTree(root.path());
  EXPECT_EQ(TreeScanPaths(scanned), expected);
  for (const ScannedFile& file : scanned.files) {
    EXPECT_TRUE(file.statusKnown) << file.path;
    EXPECT_EQ(file.status.size, 1u) << file.path;
  }

  // A subtree keeps the paths relative to the root, in the same order.
  std::vector<std::string> below;
  for (const std::string& path : expected) {
    if (path.rfind("pkg5/", 0) == 0) below.push_back(path);
  }
  EXPECT_EQ(TreeScanPaths(ScanVisibleSubtree(root.path(), "pkg5", LiveEntries(root.path()))), below);

  for (const std::string& path : expected) {
    EXPECT_EQ(path.find("out/"), std::string::npos) << path;
    EXPECT_EQ(path.find("alias/"), std::string::npos) << path;
  }
}

// Every folder the walk met is watched once it ends: a file made in any of
// them afterwards is named. The link's target outside the tree is not.
TEST(TreeScan, TheWatchingWalkWatchesEveryFolderItLists) {
  TreeScanBuilt built;
  const testing_files::TempFolder& root = built.root;
  const std::vector<std::string>& expected = built.expected;
  const testing_files::TempFolder& outside = built.outside;
  auto watch = platform::FolderChanges::Open();
  ASSERT_NE(watch, nullptr);

  const TreeScan scan = ListVisibleTreeWatching(root.path(), *watch);
  EXPECT_TRUE(scan.rootWatched);
  EXPECT_EQ(TreeScanPaths(scan), expected);

  std::set<std::string> made;
  for (auto it = fs::recursive_directory_iterator(root.path()); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && !it->is_symlink() && name[0] == '.') it.disable_recursion_pending();
    if (!it->is_directory() || it->is_symlink() || name[0] == '.') continue;
    made.insert(fs::relative(it->path(), root.path()).string() + "/new.txt");
  }
  made.insert("new.txt");
  for (const std::string& path : made) TreeScanWrite(root / path);
  TreeScanWrite(outside / "sub/late.txt");

  std::set<std::string> named;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (named.size() < made.size() && std::chrono::steady_clock::now() < deadline) {
    const platform::TreeChanges seen = watch->Wait(100);
    ASSERT_FALSE(seen.rescan);
    for (const std::string& path : seen.paths) named.insert(path);
  }
  EXPECT_EQ(named, made);
}

// Folders made and removed while the walks run: the rest of the tree comes
// whole and in order every time, and only the changing folders may be
// missing or unlisted.
TEST(TreeScan, FoldersComingAndGoingDuringTheWalkLeaveTheRestInOrder) {
  TreeScanBuilt built;
  const testing_files::TempFolder& root = built.root;
  const std::vector<std::string>& expected = built.expected;

  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; !stop; ++round) {
      const std::string folder = root / ("pkg" + std::to_string(round % 6) + "/churn/a/b");
      std::error_code ignored;
      fs::create_directories(folder, ignored);
      platform::WriteWholeFile(folder + "/f.txt", "x");
      fs::remove_all(root / ("pkg" + std::to_string((round + 3) % 6) + "/churn"), ignored);
    }
  });
  auto isChurn = [](const std::string& path) { return path.find("churn") != std::string::npos; };
  for (int walk = 0; walk < 30; ++walk) {
    const TreeScan scan = walk % 2 == 0 ? ListVisibleTree(root.path()) : ScanVisibleTree(root.path());
    std::vector<std::string> stable;
    std::set<std::string> distinct;
    for (const ScannedFile& file : scan.files) {
      EXPECT_TRUE(distinct.insert(file.path).second) << file.path;
      if (!isChurn(file.path)) stable.push_back(file.path);
    }
    EXPECT_EQ(stable, expected);
    for (const std::string& folder : scan.unlistedFolders) EXPECT_TRUE(isChurn(folder)) << folder;
  }
  stop = true;
  churn.join();
}

// The files handed on while the walk goes are its files in its order, cut
// into whole chunks from the first, even while folders come and go and
// while a reader takes the chunks as they come; a walk that ends hands on
// its last short chunk, and nothing after.
TEST(TreeScan, TheFilesHandedOnAsTheWalkGoesAreItsFilesInWalkOrder) {
  TreeScanBuilt built;
  const testing_files::TempFolder& root = built.root;
  for (const char* odd : {"pkg2/tab\tname.txt", "pkg2/ lead space", "pkg4/-dash", "pkg4/back\\slash", "pkg0/\xff\xfe"}) {
    TreeScanWrite(root / odd);
  }
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    for (int round = 0; !stop; ++round) {
      const std::string folder = root / ("pkg" + std::to_string(round % 6) + "/churn/a");
      std::error_code ignored;
      fs::create_directories(folder, ignored);
      platform::WriteWholeFile(folder + "/f.txt", "x");
      platform::WriteWholeFile(root / ("pkg" + std::to_string(round % 5) + "/m9/made.txt"), "x");
      fs::remove(root / ("pkg" + std::to_string((round + 2) % 5) + "/m9/made.txt"), ignored);
      fs::remove_all(root / ("pkg" + std::to_string((round + 3) % 6) + "/churn"), ignored);
    }
  });
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{256}, std::size_t{100000}}) {
    for (int walk = 0; walk < 6; ++walk) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", walk " + std::to_string(walk));
      WalkedChunks chunks(chunk);
      std::vector<std::string> handed;
      bool inWholeChunks = true;
      std::thread reader([&] {
        std::size_t begin = 0;
        std::vector<std::string> paths;
        while (chunks.Next(begin, paths)) {
          inWholeChunks = inWholeChunks && begin == handed.size() && !paths.empty() && paths.size() <= chunk;
          if (paths.size() < chunk) inWholeChunks = inWholeChunks && !chunks.Next(begin, paths);  // the last
          handed.insert(handed.end(), paths.begin(), paths.end());
        }
      });
      const TreeScan scan = walk % 2 == 0 ? ListVisibleTree(root.path(), [&](const auto& files) { chunks.Add(files); })
                                          : ScanVisibleTree(root.path());
      if (walk % 2 != 0) chunks.Add(scan.files);
      chunks.End();
      reader.join();
      EXPECT_EQ(handed, TreeScanPaths(scan));
      EXPECT_TRUE(inWholeChunks);
      std::set<std::string> distinct(handed.begin(), handed.end());
      EXPECT_EQ(distinct.size(), handed.size());
    }
  }
  stop = true;
  churn.join();
  // Every path the tree held all along came, including the odd names.
  std::vector<std::string> expected;
  std::vector<std::string> unlisted;
  TreeScanReferenceWalk(root.path(), "", expected, unlisted);
  WalkedChunks chunks(5);
  const TreeScan scan = ListVisibleTree(root.path(), [&](const auto& files) { chunks.Add(files); });
  chunks.End();
  std::vector<std::string> handed;
  std::size_t begin = 0;
  for (std::vector<std::string> paths; chunks.Next(begin, paths);) handed.insert(handed.end(), paths.begin(), paths.end());
  EXPECT_EQ(handed, expected);
  EXPECT_EQ(TreeScanPaths(scan), expected);
}

// A lister that fails, on whichever thread, stops the walk: the failure
// reaches the caller and nothing is added to the result.
TEST(TreeScan, AFailingListerEndsTheWalkAndReachesTheCaller) {
  for (const char* failing : {"", "pkg3", "pkg5/m8/deep1"}) {
    const FolderLister list = [failing](const std::string& rel, std::vector<ScannedFile>& files,
                                        std::vector<std::string>& subfolders) {
      if (rel == failing) throw std::runtime_error("no listing");
      if (rel.empty()) {
        for (int i = 0; i < 6; ++i) subfolders.push_back("pkg" + std::to_string(i));
      } else if (rel.size() == 4) {
        for (int i = 0; i < 3; ++i) subfolders.push_back(rel + "/m" + std::to_string(8 - i));
      } else if (rel.find('/') == 4 && rel.find("/deep") == std::string::npos) {
        subfolders.push_back(rel + "/deep1");
      }
      files.emplace_back().path = rel + "/f";
      return true;
    };
    TreeScan out;
    out.unlistedFolders.push_back("kept");
    EXPECT_THROW(WalkFolders("", list, out), std::runtime_error) << failing;
    EXPECT_TRUE(out.files.empty());
    EXPECT_EQ(out.unlistedFolders, std::vector<std::string>{"kept"});
  }
}

// Folders that cannot be listed are reported in walk order and nothing of
// theirs is listed; their siblings are. Root lists every folder, so as root
// the walk runs in a child that has given up root.
TEST(TreeScan, FoldersThatCannotBeListedAreReportedAndSkipped) {
  testing_files::TempFolder root;
  testing_files::TempFolder outside;
  TreeScanBuildTree(root.path(), outside.path());
  for (const char* locked : {"pkg2/m9", "pkg4/m7/deep2"}) ASSERT_EQ(::chmod((root / locked).c_str(), 0), 0);
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);

  // "<same|differs> <unlisted folders>..." from the walks, in this process or a child.
  auto walk = [&root]() {
    std::vector<std::string> expected;
    std::vector<std::string> unlisted;
    TreeScanReferenceWalk(root.path(), "", expected, unlisted);
    const TreeScan listed = ListVisibleTree(root.path());
    std::string report = TreeScanPaths(listed) == expected && listed.unlistedFolders == unlisted ? "same" : "differs";
    for (const std::string& folder : listed.unlistedFolders) report += " " + folder;
    return report;
  };
  std::string report;
  if (::geteuid() != 0) {
    report = walk();
  } else {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(out[0]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const std::string text = walk();
      ::_exit(::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_TRUE(report == "same pkg2/m9 pkg4/m7/deep2" || report == "same pkg4/m7/deep2 pkg2/m9") << report;
}

}  // namespace
