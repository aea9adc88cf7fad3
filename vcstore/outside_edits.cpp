#include "vcstore/outside_edits.h"

#include <cstdio>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"
#include "vcstore/versioning.h"

namespace {

constexpr const char* kExternal = "external";

void AppendExternalRecord(mrw::File& file, std::uint32_t version, bool tombstone) {
  StampExternal(file);
  file.versionNumber = version;
  file.history.push_back(
      VersionRecord{version, file.author, file.dateTime, tombstone ? std::string() : file.workingBytes, tombstone});
}


// A regular file, not through a link.
bool IsPlainFile(const std::string& path) { return platform::Lstat(path).kind == platform::FileKind::File; }

// Moves the file at `from` into the archive folder as its next version. Only
// a regular file is ever moved there. Call under the mirror lock.
bool ArchiveByRename(const std::string& from, const std::string& archiveDir, const std::string& fileName) {
  return !archiveDir.empty() && IsPlainFile(from) && MakeDirectories(archiveDir) &&
         platform::RenamePath(from, NextArchivePath(archiveDir, fileName)).ok() &&
         platform::SyncDirectory(archiveDir).ok();
}

// Whether the mirror copy can be written at all: its folder exists or can be
// made, and no folder stands at its own path (a file swapped for a folder of
// the same name keeps its versions in RAM and in its log, not as a copy).
bool MirrorWritable(const std::string& mirror) {
  if (mirror.empty()) return false;
  const std::string folder = ParentPath(mirror);
  if (!folder.empty() && !MakeDirectories(folder)) return false;
  const platform::FileKind kind = platform::Lstat(mirror).kind;
  return kind == platform::FileKind::None || kind == platform::FileKind::File;
}

// Tells a change that could not be recorded once on standard error; the
// passes retry it silently after that.
void ReportOnce(VcStore& store, const mrw::File& file) {
  auto& reported = store.watcherMemory.reportedFailures;
  auto found = reported.find(file.name);
  if (found != reported.end() && found->second == file.versionNumber) return;
  reported[file.name] = file.versionNumber;
  std::fprintf(stderr, "warning: %s\n", store.lastError.c_str());
}

}  // namespace

void RecordNewOutsideFile(VcStore& store, const std::string& path, std::string bytes) {
  auto node = std::make_unique<mrw::File>();
  mrw::File& file = *node;
  file.name = path;
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(file, 1, false);
  const std::string mirror = MirrorPathFor(store, path);
  if (MirrorWritable(mirror)) {
    platform::FileLock held = LockMirror(store);
    std::string standing;
    const bool same = IsPlainFile(mirror) && ReadFileBytes(mirror, standing) && standing == file.workingBytes;
    if (!same && (!IsPlainFile(mirror) || ArchiveByRename(mirror, ArchiveDirFor(store, path), BaseName(path)))) {
      WriteCopyAtomically(mirror, file.workingBytes);
    }
  }
  FireVersionHook(kExternal, path, 0, 1);
  AppendVersionLine(store, file, "create");
  store.pathIndex[path] = std::move(node);
}

void RecordOutsideRestore(VcStore& store, mrw::File& file, std::string bytes) {
  const std::uint32_t tombstoneVersion = file.history.back().version;
  const std::uint32_t version = tombstoneVersion + 1;
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(file, version, false);
  const std::string mirror = MirrorPathFor(store, file.name);
  if (MirrorWritable(mirror)) {
    platform::FileLock held = LockMirror(store);
    const std::string tombstone = TombstonePathOf(mirror);
    // The tombstone holds the content before the delete: it joins the chain
    // in its own place, whatever the reappeared bytes are.
    if (!IsPlainFile(tombstone) || ArchiveByRename(tombstone, ArchiveDirFor(store, file.name), BaseName(file.name))) {
      WriteCopyAtomically(mirror, file.workingBytes);
    }
  }
  FireVersionHook(kExternal, file.name, static_cast<std::int32_t>(tombstoneVersion), static_cast<std::int32_t>(version));
  AppendVersionLine(store, file, "restore");
}

bool RecordOutsideChange(VcStore& store, mrw::File& file, std::string bytes) {
  const std::string& path = file.name;
  auto& archivedBefore = store.watcherMemory.archivedBeforeFailure;
  auto pending = archivedBefore.find(path);
  const bool alreadyArchived = pending != archivedBefore.end() && pending->second == file.versionNumber;
  const std::string archiveDir = ArchiveDirFor(store, path);
  const std::string mirror = MirrorPathFor(store, path);
  {
    platform::FileLock held;
    if (!archiveDir.empty() || !mirror.empty()) held = LockMirror(store);
    bool archived = alreadyArchived;
    if (!alreadyArchived && !archiveDir.empty() && MakeDirectories(archiveDir)) {
      // The standing mirror copy is the version's own copy: it moves into the
      // archive whole. When it is missing or differs, the RAM bytes are
      // archived instead, so the chain holds what the store recorded.
      std::string standing;
      const bool copyIsVersion = IsPlainFile(mirror) && ReadFileBytes(mirror, standing) && standing == file.workingBytes;
      const bool ok = copyIsVersion ? ArchiveByRename(mirror, archiveDir, BaseName(path))
                                    : WriteCopyAtomically(NextArchivePath(archiveDir, BaseName(path)), file.workingBytes);
      if (!ok) {
        store.lastError = "watch archive failed for '" + path + "' — keeping baseline, will retry";
        ReportOnce(store, file);
        return false;
      }
      archived = true;
    }
    if (MirrorWritable(mirror) && !WriteCopyAtomically(mirror, bytes)) {
      if (archived) archivedBefore[path] = file.versionNumber;
      store.lastError = "watch mirror refresh failed for '" + path + "' — keeping baseline, will retry";
      ReportOnce(store, file);
      return false;
    }
  }
  archivedBefore.erase(path);
  store.watcherMemory.reportedFailures.erase(path);
  const std::uint32_t version = NextVersionOf(file);
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(file, version, false);
  FireVersionHook(kExternal, path, static_cast<std::int32_t>(version - 1), static_cast<std::int32_t>(version));
  AppendVersionLine(store, file, "modify");
  return true;
}

void RecordOutsideDelete(VcStore& store, mrw::File& file) {
  AppendExternalRecord(file, NextVersionOf(file), true);
  store.TombstoneOnDisk(file.name);
  store.watcherMemory.seen.erase(file.name);
  store.watcherMemory.archivedBeforeFailure.erase(file.name);
  store.watcherMemory.reportedFailures.erase(file.name);
  AppendVersionLine(store, file, "delete");
}

bool KeepOutsideEdit(VcStore& store, const std::string& path, mrw::File* node, bool nodeHoldsNewBytes) {
  if (store.policy.cachewt) return true;
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return true;
  const std::string working = JoinPath(root, path);
  std::string bytes;
  if (!IsPlainFile(working) || !ReadFileBytes(working, bytes)) return true;
  if (node == nullptr) {
    auto indexed = store.pathIndex.find(path);
    if (indexed != store.pathIndex.end()) node = mrw::AsFile(indexed->second.get());
    if (indexed != store.pathIndex.end() && node == nullptr) return true;  // a folder node
  }
  store.watcherMemory.seen.erase(path);
  if (node == nullptr) {
    if (PolicyAdmits(store.policy, path) && !IsMachineryName(path)) RecordNewOutsideFile(store, path, std::move(bytes));
    return true;
  }
  if (node->history.empty()) {
    // A node made for this operation: what stands on disk becomes its first
    // version, and the operation's content the next.
    std::string intended = std::move(node->workingBytes);
    node->workingBytes = std::move(bytes);
    AppendExternalRecord(*node, 1, false);
    const std::string mirror = MirrorPathFor(store, path);
    if (MirrorWritable(mirror)) {
      platform::FileLock held = LockMirror(store);
      WriteCopyAtomically(mirror, node->workingBytes);
    }
    AppendVersionLine(store, *node, "create");
    node->workingBytes = std::move(intended);
    return true;
  }
  if (IsTombstoned(*node)) {
    std::string intended = node->workingBytes;
    RecordOutsideRestore(store, *node, std::move(bytes));
    if (nodeHoldsNewBytes) node->workingBytes = std::move(intended);
    return true;
  }
  const std::string& recorded = node->history.back().bytes;
  if (bytes == recorded) return true;
  // The node's working bytes may already hold the operation's new content:
  // the change is taken against what was recorded, then that content is put
  // back.
  const bool callerContent = nodeHoldsNewBytes;
  std::string intended = callerContent ? node->workingBytes : std::string();
  node->workingBytes = recorded;
  const bool recordedOutside = RecordOutsideChange(store, *node, std::move(bytes));
  if (callerContent) node->workingBytes = std::move(intended);
  return recordedOutside;
}
