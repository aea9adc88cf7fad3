#include "vcstore/tree_scan.h"

#include <chrono>

#include "platform/files.h"
#include "support/paths.h"
#include "support/text.h"

namespace {

void ScanFolder(const std::string& root, const std::string& rel, TreeScan& out) {
  std::vector<platform::DirEntry> entries;
  const std::string folder = rel.empty() ? root : JoinPath(root, rel);
  if (!platform::ListDirectory(folder, entries)) {
    // Half a listing is no listing: what it left out is not known to be gone.
    out.unlistedFolders.push_back(rel);
  }
  for (const platform::DirEntry& entry : entries) {
    const std::string& name = entry.name;
    if (name[0] == '.' || HasSuffix(name, ".tmp$") || HasSuffix(name, ".tombstone")) continue;
    std::string relative = rel.empty() ? name : JoinPath(rel, name);
    if (entry.kind == platform::FileKind::Dir) {
      ScanFolder(root, relative, out);
    } else if (entry.kind == platform::FileKind::File) {
      const platform::FileStat st = platform::Lstat(JoinPath(folder, name));
      ScannedFile file;
      file.path = std::move(relative);
      // A file that turned into something else since the listing is kept as
      // listed: the read decides, and its status never matches.
      file.statusKnown = st.kind == platform::FileKind::File;
      if (file.statusKnown) file.status = SeenOnDisk{st.size, st.mtimeNs, st.ctimeNs, st.inode, 0};
      out.files.push_back(std::move(file));
    }
  }
}

}  // namespace

TreeScan ScanVisibleTree(const std::string& root) {
  TreeScan scan;
  ScanFolder(root, std::string(), scan);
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
