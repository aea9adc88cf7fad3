// Check-in: a file's working bytes become its next version, reach the working
// tree and the mirror, and the path's lock goes to the oldest waiter.
#include "support/event_hooks.h"
#include "vcstore/cache.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/outside_edits.h"
#include "vcstore/store.h"
#include "vcstore/versioning.h"

bool VcStore::CheckInFile(mrw::iFileSystemObj* node, bool force) {
  mrw::File* file = mrw::AsFile(node);
  if (file == nullptr) return false;
  std::lock_guard<std::recursive_mutex> hold(lock);
  const std::string& path = file->name;
  if (std::string refused = NeverVersionedRefusal(path); !refused.empty()) {
    lastError = std::move(refused);
    return false;
  }
  if (policy.cachewt) {
    // Cache mode keeps no versions: the bytes go straight to the real file.
    const bool written = WriteThrough(file);
    ReleaseLock(path);
    if (written) {
      TouchLru(*this, path);
      EnforceRamBudget(*this, path);
    }
    return written;
  }
  if (!PolicyAdmits(policy, path)) {
    // Not versioned, but still saved: the result is the write's, so a failed
    // write is never reported as a successful check-in.
    const bool written = WriteThrough(file);
    if (written) {
      lastError.clear();
    } else if (GetDiskRoot().empty()) {
      lastError = "no disk root to write '" + path + "' unversioned";
    }
    ReleaseLock(path);
    return written;
  }
  if (!MayWriteMirror(*this)) return false;
  auto held = lockTable.find(path);
  if (held != lockTable.end() && held->second != author) {
    if (!force) {
      lastError = "file is locked (" + held->second + ")";
      return false;
    }
    dirtySet.insert(path);
    lastError = "dirty check-in over " + held->second + "'s lock — merge required (both parties)";
  } else if (dirtySet.count(path) != 0) {
    lastError = "merge required (file was flagged dirty by an earlier op)";
  } else {
    lastError.clear();
  }
  // A save made outside since the last version is kept as a version first,
  // never overwritten unrecorded.
  if (!KeepOutsideEdit(*this, path, file, true)) {
    ReleaseLock(path);
    return false;
  }
  if (!file->history.empty() && file->workingBytes == file->history.back().bytes) {
    // Unchanged bytes (a tombstone's are empty) make no version.
    ReleaseLock(path);
    return true;
  }
  const std::uint32_t next = NextVersionOf(*file);
  // The merge warning set above survives a successful commit.
  const std::string warning = lastError;
  if (!RecordVersion(*this, *file, next, next == 1 ? "create" : "modify")) {
    ReleaseLock(path);
    return false;
  }
  lastError = warning;
  const std::string stampedBy = AuthorText(file->author());
  FireVersionHook(stampedBy, path, static_cast<std::int32_t>(next - 1), static_cast<std::int32_t>(next));
  FireFileStateChange(*this, *file);
  ReleaseLock(path);
  return true;
}

bool VcStore::WriteThrough(mrw::iFileSystemObj* node) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  const mrw::File* file = mrw::AsFile(node);
  if (file == nullptr) {
    lastError = "not a file";
    return false;
  }
  return WriteWorkingFile(*this, *file);
}
