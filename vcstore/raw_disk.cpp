// Raw disk operations of nodes: they act on the disk path a node's name holds
// and bypass versioning (no version, no history line, no path index, no
// mirror). Paths are data handed to the file layer, never parsed as a command;
// symbolic links are never followed into, so a link loop cannot recurse.
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "vcstore/disk_moves.h"
#include "vcstore/node.h"

namespace {

platform::FileKind KindOf(const std::string& path) { return platform::Lstat(path).kind; }

// The destination itself, or the source's own name inside it when it is a
// folder.
std::string LandingPath(const std::string& source, const std::string& destination) {
  return IsDirectory(destination) ? JoinPath(destination, BaseName(source)) : destination;
}

// Copies the visible entries of one folder into another, depth first. Names
// beginning with "." (hidden by convention) and links are left out.
bool CopyFolder(const std::string& from, const std::string& to) {
  if (!MakeDirectories(to) || !IsDirectory(to)) return false;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(from, entries)) return false;
  for (const platform::DirEntry& entry : entries) {
    if (entry.name[0] == '.') continue;
    const std::string source = JoinPath(from, entry.name);
    const std::string target = JoinPath(to, entry.name);
    if (entry.kind == platform::FileKind::Dir) {
      if (!CopyFolder(source, target)) return false;
    } else if (entry.kind == platform::FileKind::File) {
      if (!CopyFileBytes(source, target)) return false;
    }
  }
  return true;
}

}  // namespace

bool MoveFileAcross(const std::string& from, const std::string& to) {
  std::string bytes;
  if (!MoveReplace(from, to) && !(ReadFileBytes(from, bytes) && WriteFileAtomic(to, bytes) && RemoveFile(from))) {
    return false;
  }
  // The target's folder is synced by now; the name leaving the source's
  // folder is made durable too, or a power cut could bring it back. The
  // file lies at the target whatever that sync says (a batch reports it).
  if (ParentPath(from) != ParentPath(to)) platform::SyncFolderOf(from);
  return true;
}

namespace mrw {

bool File::copyTo(const std::string& destination) const {
  if (!IsRegularFile(name)) return false;
  return CopyFileBytes(name, LandingPath(name, destination));
}

bool File::moveTo(const std::string& destination) const {
  if (!IsRegularFile(name)) return false;
  return MoveFileAcross(name, LandingPath(name, destination));
}

bool File::removeFromDisk() const {
  const platform::FileKind kind = KindOf(name);
  return (kind == platform::FileKind::File || kind == platform::FileKind::Link) && RemoveFile(name);
}

bool Directory::copyTo(const std::string& destination) const {
  if (KindOf(name) != platform::FileKind::Dir) return false;
  // A destination inside the source would be copied into itself forever.
  const std::string source = CanonicalPathKey(name);
  const std::string target = CanonicalPathKey(destination);
  if (target == source || IsUnderRoot(target, StripTrailingSeparators(source))) return false;
  return CopyFolder(name, destination);
}

bool Directory::removeFromDisk() const {
  if (KindOf(name) != platform::FileKind::Dir) return false;
  // remove_all deletes links themselves, never what they point to.
  std::error_code failed;
  std::filesystem::remove_all(std::filesystem::path(name), failed);
  return !failed;
}

}  // namespace mrw
