#include "fscommands/path_guard.h"

#include <utility>

#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/paths.h"
#include "vcstore/history.h"
#include "vcstore/store.h"

std::string DiskPathRefusal(const VcStore& store, const std::string& path) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return std::string();
  if (root.size() + 1 + path.size() >= platform::kLongestPath) {
    return "ERROR: invalid store path '" + EscapeLogField(path.substr(0, 80)) +
           "\xe2\x80\xa6' (longer than a path the system can open below the store's root)";
  }
  platform::RootedKind kind = platform::InspectUnderRoot(root, path);
  // A link to a device or a FIFO is named for what it leads to.
  if (kind == platform::RootedKind::LeafLink &&
      platform::KindFollowing(JoinPath(root, path)) == platform::RootedKind::Special) {
    kind = platform::RootedKind::Special;
  }
  switch (kind) {
    case platform::RootedKind::Link:
    case platform::RootedKind::LeafLink:
      return "ERROR: invalid store path '" + EscapeLogField(path) +
             "' (it passes through a symbolic link; the store never reads or writes through one)";
    case platform::RootedKind::Special:
      return "ERROR: not a regular file: " + EscapeLogField(path);
    default:
      return std::string();
  }
}

FolderTrail::FolderTrail(std::string root, const std::string& path) : root_(std::move(root)) {
  const std::size_t slash = path.rfind('/');
  if (root_.empty() || slash == std::string::npos) return;
  folders_ = path.substr(0, slash);
  existing_ = platform::CountExistingFolders(root_, folders_);
}

void FolderTrail::Undo() const {
  if (!folders_.empty()) platform::RemoveEmptyFolderChain(root_, folders_, existing_);
}
