#include "vcstore/tree_scan.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string_view>

#include "platform/files.h"
#include "platform/inotify.h"
#include "platform/searched_file.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/text.h"
#include "support/unversioned_names.h"
#include "vcstore/folder_walk.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/shares.h"

namespace {

// What the listings of one walk met beside the files, from the walk's
// threads: the archive folders kept beside working files, and the entries
// skipped as the machine's live state. Rare: one lock for all of them.
struct WalkFound {
  std::mutex lock;  // guards both lists
  std::vector<std::string> beside;
  std::vector<std::string> live;  // LiveEntryNote of each
};

// The entries of one folder: files appended without status, subfolders
// returned, except those `live` holds (noted in `found` when given). False
// when the folder could not be listed. With `watch`, the folder is watched
// right before it is listed; with `found`, the archive folders kept beside
// its files are noted.
bool ListEntries(const std::string& root, const std::string& rel, std::vector<ScannedFile>& files,
                 std::vector<std::string>& subfolders, const LiveEntries& live,
                 platform::FolderChanges* watch = nullptr, WalkFound* found = nullptr) {
  const std::string folder = rel.empty() ? root : JoinPath(root, rel);
  if (watch != nullptr) watch->AddWalkedFolder(folder);
  auto take = [&](std::string_view name, platform::FileKind kind) {
    if (found != nullptr && IsArchiveFolderName(name)) {
      std::string relative = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
      std::lock_guard<std::mutex> hold(found->lock);
      found->beside.push_back(std::move(relative));
    }
    if (kind != platform::FileKind::Dir && kind != platform::FileKind::File) return;
    if (NeverVersionedName(name)) return;
    std::string relative;
    relative.reserve(rel.size() + 1 + name.size());
    if (!rel.empty()) relative.append(rel).push_back('/');
    relative.append(name);
    // The listing shows the kind of what the mount hides: a file bound over
    // a file lists as a file.
    if (const std::string_view type = live.TypeAt(relative); !type.empty()) {
      if (found == nullptr) return;
      std::lock_guard<std::mutex> hold(found->lock);
      found->live.push_back(LiveEntryNote(EscapeLogField(relative), type));  // a name never splits a line
      return;
    }
    if (kind == platform::FileKind::Dir) {
      subfolders.push_back(std::move(relative));
    } else {
      files.emplace_back().path = std::move(relative);
    }
  };
  return platform::VisitDirectory(folder, take).ok();
}

// The lstat of files [begin, end). A file that turned into something else
// since the listing keeps its place: the read decides, and an unknown status
// never matches a recorded one.
void TakeStatuses(const std::string& root, std::vector<ScannedFile>& files, size_t begin, size_t end) {
  // The files of a folder come in one run: its path is walked once for them.
  platform::SearchedFileReader folders;
  for (size_t i = begin; i < end; ++i) {
    const platform::FileStat st = folders.Lstat(JoinPath(root, files[i].path).c_str());
    files[i].statusKnown = st.kind == platform::FileKind::File;
    if (files[i].statusKnown) {
      files[i].status = SeenOnDisk{st.size, st.mtimeNs, st.ctimeNs, st.inode, 0};
    }
  }
}

}  // namespace

TreeScan ScanVisibleTree(const std::string& root) { return ScanVisibleSubtree(root, std::string(), LiveEntries(root)); }

static TreeScan ScanAndWatch(const std::string& root, const std::string& rel, LiveEntries live,
                             platform::FolderChanges* watch, bool statuses, const SettledFiles& settled = {}) {
  TreeScan scan;
  scan.live = std::move(live);
  WalkFound found;
  // Folders are listed on a few threads, each watched right before it is
  // listed (a change after that is notified, one before it is in the
  // listing), and joined in the order of a depth-first walk. The kernel adds
  // one watch of a set at a time, but a watch added by the thread that lists
  // the folder keeps every thread busy: one thread adding all of them
  // stalled the walk whenever it lost its core.
  WalkFolders(rel,
              [&root, &scan, watch, &found](const std::string& folder, std::vector<ScannedFile>& files,
                                            std::vector<std::string>& subfolders) {
                return ListEntries(root, folder, files, subfolders, scan.live, watch, &found);
              },
              scan, settled);
  std::sort(found.beside.begin(), found.beside.end());
  scan.archiveFoldersBeside = std::move(found.beside);
  std::sort(found.live.begin(), found.live.end());
  scan.liveSkipped = std::move(found.live);
  if (!statuses) return scan;
  // Each lstat mostly waits in the kernel's path lookup: large trees spread
  // them over a few threads.
  RunInShares(scan.files.size(), 4096,
              [&](std::size_t begin, std::size_t end) { TakeStatuses(root, scan.files, begin, end); });
  return scan;
}

TreeScan ScanVisibleSubtree(const std::string& root, const std::string& rel, const LiveEntries& live) {
  return ScanAndWatch(root, rel, live, nullptr, true);
}

TreeScan ListVisibleTree(const std::string& root, const SettledFiles& settled) {
  return ScanAndWatch(root, std::string(), LiveEntries(root), nullptr, false, settled);
}

TreeScan ListVisibleTreeWatching(const std::string& root, platform::FolderChanges& watch,
                                 const SettledFiles& settled) {
  watch.BeginWalkedTree(root);
  TreeScan scan = ScanAndWatch(root, std::string(), LiveEntries(root), &watch, false, settled);
  scan.rootWatched = watch.EndWalkedTree();
  return scan;
}

bool ScanOneFolder(const std::string& root, const std::string& rel, std::vector<ScannedFile>& files,
                   std::vector<std::string>& subfolders, const LiveEntries& live) {
  const std::size_t first = files.size();
  const bool listed = ListEntries(root, rel, files, subfolders, live);
  TakeStatuses(root, files, first, files.size());
  return listed;
}

bool VisiblePath(const std::string& rel) { return !NeverVersionedPath(rel); }

ScannedFile StatOne(const std::string& root, std::string rel) {
  std::vector<ScannedFile> one(1);
  one[0].path = std::move(rel);
  TakeStatuses(root, one, 0, 1);
  return std::move(one[0]);
}

bool UnseenByScan(const TreeScan& scan, const std::string& path) {
  if (scan.live.Covers(path)) return true;
  for (const std::string& folder : scan.unlistedFolders) {
    if (folder.empty() || (path.size() > folder.size() && path[folder.size()] == '/' && HasPrefix(path, folder))) {
      return true;
    }
  }
  return false;
}

std::int64_t WallClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t SteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool StatusShowsNoChange(const SeenOnDisk& lastRead, const ScannedFile& now, std::int64_t doubtNs) {
  return now.statusKnown && now.status.size == lastRead.size && now.status.mtimeNs == lastRead.mtimeNs &&
         now.status.ctimeNs == lastRead.ctimeNs && now.status.inode == lastRead.inode &&
         lastRead.mtimeNs < lastRead.readAtNs - doubtNs &&
         lastRead.ctimeNs < lastRead.readAtNs - doubtNs;
}
