#include "vcstore/tree_scan.h"

#include <chrono>

#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"
#include "vcstore/shares.h"

namespace {

// Lists the folders depth first; each folder's files come before the files
// of its subfolders, so a reader of the list meets every folder's files in
// one run. Statuses are taken afterwards.
void ListFolder(const std::string& root, const std::string& rel, TreeScan& out) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(rel.empty() ? root : JoinPath(root, rel), entries)) {
    // Half a listing is no listing: what it left out is not known to be gone.
    out.unlistedFolders.push_back(rel);
  }
  std::vector<std::string> subfolders;
  for (const platform::DirEntry& entry : entries) {
    const std::string& name = entry.name;
    if (name[0] == '.' || HasSuffix(name, ".tmp$") || HasSuffix(name, ".tombstone")) continue;
    std::string relative = rel.empty() ? name : JoinPath(rel, name);
    if (entry.kind == platform::FileKind::Dir) {
      subfolders.push_back(std::move(relative));
    } else if (entry.kind == platform::FileKind::File) {
      ScannedFile file;
      file.path = std::move(relative);
      out.files.push_back(std::move(file));
    }
  }
  for (const std::string& subfolder : subfolders) ListFolder(root, subfolder, out);
}

// The lstat of files [begin, end). A file that turned into something else
// since the listing keeps its place: the read decides, and an unknown status
// never matches a recorded one.
void TakeStatuses(const std::string& root, std::vector<ScannedFile>& files, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) {
    const platform::FileStat st = platform::Lstat(JoinPath(root, files[i].path));
    files[i].statusKnown = st.kind == platform::FileKind::File;
    if (files[i].statusKnown) files[i].status = SeenOnDisk{st.size, st.mtimeNs, st.ctimeNs, st.inode, 0};
  }
}

}  // namespace

TreeScan ScanVisibleTree(const std::string& root) {
  TreeScan scan;
  ListFolder(root, std::string(), scan);
  // Each lstat mostly waits in the kernel's path lookup: large trees spread
  // them over a few threads.
  RunInShares(scan.files.size(), 4096,
              [&](std::size_t begin, std::size_t end) { TakeStatuses(root, scan.files, begin, end); });
  return scan;
}

bool InUnlistedFolder(const TreeScan& scan, const std::string& path) {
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
