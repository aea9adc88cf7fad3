// Creation, tombstones, moves and restores. Nothing in a store is ever
// deleted: a delete appends a tombstone version and moves the last working
// copy aside, a move copies the file's disk traces to the new path and
// tombstones the old one, an undelete makes the newest content current again.
#include <algorithm>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "vcstore/cache.h"
#include "vcstore/disk_moves.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/store.h"
#include "vcstore/versioning.h"

namespace {

// Copies a file through a temporary file beside the target; the target is
// noted in `created` when nothing stood there before, so that a failed move
// can take its copies back.
bool CopyNoting(const std::string& from, const std::string& to, std::vector<std::string>& created) {
  std::string bytes;
  if (!ReadFileBytes(from, bytes)) return false;
  const bool existed = platform::Lstat(to).kind != platform::FileKind::None;
  if (!WriteFileAtomic(to, bytes)) return false;
  if (!existed) created.push_back(to);
  return true;
}

// The files of the old path's archive chain: in the mirror's archive folder,
// else in an archive folder beside the working file.
std::vector<std::pair<std::int32_t, std::string>> ArchivesToCarry(const VcStore& store, const std::string& oldPath,
                                                                  const std::string& oldWork) {
  auto listed = ListArchivedVersions(ArchiveDirFor(store, oldPath), BaseName(oldWork));
  if (listed.empty()) {
    listed = ListArchivedVersions(JoinPath(ParentPath(oldWork), ArchiveFolderName(BaseName(oldWork))),
                                  BaseName(oldWork));
  }
  return listed;
}

// Copies the old path's working file, mirror copy and archived versions to
// the new path; nothing at the old path is touched. Every copy goes through
// a temporary file. False at the first copy that fails, with what was copied
// so far listed in `created` (the caller removes it). When the new path's
// archive folder already holds versions (a deleted file lived there), the
// carried ones are numbered after its highest, in their order, so neither
// chain overwrites the other and the loader reads the carried ones last.
bool MoveArchiveChain(VcStore& store, const std::string& oldPath, const std::string& newPath,
                      std::vector<std::string>& created, std::string& failedCopy) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return true;
  const std::string oldWork = JoinPath(root, oldPath);
  const std::string newWork = JoinPath(root, newPath);
  if (PathExists(oldWork)) {
    failedCopy = oldWork;
    if (!MakeDirectories(ParentPath(newWork)) || !CopyNoting(oldWork, newWork, created)) return false;
  }
  const std::string newMirror = MirrorPathFor(store, newPath);
  if (!newMirror.empty() && PathExists(newWork)) {
    failedCopy = newWork;
    if (!MakeDirectories(ParentPath(newMirror)) || !CopyNoting(newWork, newMirror, created)) return false;
  }
  const auto archives = ArchivesToCarry(store, oldPath, oldWork);
  const std::string newArchive = ArchiveDirFor(store, newPath);
  if (archives.empty() || newArchive.empty()) return true;
  failedCopy = archives.front().second;
  if (!MakeDirectories(newArchive)) return false;
  platform::FileLock held = LockMirror(store);
  const std::string newBase = BaseName(newWork);
  const auto present = ListArchivedVersions(newArchive, newBase);
  const std::int64_t offset = present.empty() ? 0 : present.back().first;
  std::int64_t position = 0;
  for (const auto& [number, from] : archives) {
    ++position;
    const std::int64_t n = offset == 0 ? number : offset + position;
    failedCopy = from;
    if (!CopyNoting(from, JoinPath(newArchive, newBase + ".xx" + std::to_string(n)), created)) return false;
  }
  return true;
}

void RemoveAll(const std::vector<std::string>& paths) {
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) RemoveFile(*it);
}

}  // namespace

bool VcStore::CreateVersionedFile(const mrw::iFileSystemObj* prototype) {
  const mrw::File* proto = mrw::AsFile(prototype);
  if (proto == nullptr) return false;
  std::lock_guard<std::recursive_mutex> hold(lock);
  const std::string& path = proto->name;
  if (IsMachineryName(path)) {
    lastError = ReservedNameMessage(path);
    return false;
  }
  if (!PolicyAdmits(policy, path)) {
    lastError = "excluded by version-control policy [" + FormatPolicy(policy) + "] — fsraw: writes it unversioned";
    return false;
  }
  auto present = pathIndex.find(path);
  mrw::File* existing = present == pathIndex.end() ? nullptr : mrw::AsFile(present->second.get());
  if (existing != nullptr) {
    // A file already lives here (or lived: a tombstoned one): its history is
    // kept and the content becomes its next version.
    if (!proto->history.empty()) {
      lastError = "'" + path + "' already has a version history; a file carrying its own history cannot replace it";
      return false;
    }
    const bool wasDeleted = IsTombstoned(*existing);
    if (!wasDeleted && !existing->history.empty() && existing->history.back().bytes == proto->workingBytes) {
      existing->workingBytes = proto->workingBytes;
      return true;
    }
    // A deleted file's tombstone copy becomes its mirror copy again, so the
    // writer archives it as the content before this one.
    const std::string mirror = MirrorPathFor(*this, path);
    const bool revived = wasDeleted && !mirror.empty() && !PathExists(mirror) &&
                         platform::RenamePath(mirror + TombstoneSuffix, mirror).ok();
    std::string previousBytes = std::move(existing->workingBytes);
    existing->workingBytes = proto->workingBytes;
    const std::uint32_t next = NextVersionOf(*existing);
    if (!RecordVersion(*this, *existing, next)) {
      existing->workingBytes = std::move(previousBytes);
      if (revived) platform::RenamePath(mirror, mirror + TombstoneSuffix);
      return false;
    }
    const std::string stampedBy = AuthorText(existing->author);
    FireVersionHook(stampedBy, path, static_cast<std::int32_t>(next - 1), static_cast<std::int32_t>(next));
    AppendHistoryLine(*this, path, wasDeleted ? "restore" : next == 1 ? "create" : "modify", stampedBy, next);
    TouchLru(*this, path);
    EnforceRamBudget(*this, path);
    return true;
  }
  std::unique_ptr<mrw::iFileSystemObj> node = proto->clone();
  mrw::File* file = mrw::AsFile(node.get());
  const bool madeFirst = file->history.empty();
  if (madeFirst) {
    if (!RecordVersion(*this, *file, 1)) return false;
  } else if (!WriteVersionToDisk(*this, *file) && !GetDiskRoot().empty()) {
    return false;
  }
  if (madeFirst) {
    const std::string stampedBy = AuthorText(file->author);
    FireVersionHook(stampedBy, path, 0, 1);
    AppendHistoryLine(*this, path, "create", stampedBy, 1);
  }
  pathIndex[path] = std::move(node);
  TouchLru(*this, path);
  EnforceRamBudget(*this, path);
  return true;
}

bool VcStore::TombstoneFile(mrw::iFileSystemObj* node) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  mrw::File* file = mrw::AsFile(node);
  if (file == nullptr) {
    lastError = "not a file";
    return false;
  }
  if (IsTombstoned(*file)) return true;
  AppendTombstoneRecord(*this, *file);
  if (policy.cachewt) {
    // Cache mode keeps no traces: the real file goes.
    const std::string root = GetDiskRoot();
    if (!root.empty()) RemoveFile(JoinPath(root, file->name));
    lruStamps.erase(file->name);
    return true;
  }
  // A disk failure is not reported: the watcher or the next load reconciles.
  TombstoneOnDisk(file->name);
  AppendHistoryLine(*this, file->name, "delete", AuthorText(file->author), file->versionNumber);
  return true;
}

bool VcStore::TombstoneOnDisk(const std::string& path) {
  const std::string root = GetDiskRoot();
  if (root.empty()) return false;
  const std::string work = JoinPath(root, path);
  const std::string mirror = MirrorPathFor(*this, path);
  if (mirror.empty()) return !PathExists(work) || MoveFileAcross(work, work + TombstoneSuffix);
  MakeDirectories(ParentPath(mirror));
  platform::FileLock held = LockMirror(*this);
  const std::string tombstone = mirror + TombstoneSuffix;
  if (PathExists(work)) {
    if (!MoveFileAcross(work, tombstone)) return false;
  } else if (PathExists(mirror)) {
    if (!MoveFileAcross(mirror, tombstone)) return false;
  }
  if (PathExists(mirror)) RemoveFile(mirror);
  return true;
}

bool VcStore::MoveVersionedFile(mrw::iFileSystemObj* node, const std::string& destination) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  mrw::File* file = mrw::AsFile(node);
  if (file == nullptr) {
    lastError = "not a file";
    return false;
  }
  const std::string source = file->name;
  if (destination == source) {
    lastError = "source and destination are the same";
    return false;
  }
  auto there = pathIndex.find(destination);
  const mrw::File* occupant = there == pathIndex.end() ? nullptr : mrw::AsFile(there->second.get());
  if (occupant != nullptr && !IsTombstoned(*occupant)) {
    lastError = "destination '" + destination + "' already exists — fs:rm it first, or fs:copy to keep its history";
    return false;
  }
  // Disk first, copies before the source is moved aside: a step that fails
  // takes its copies back and leaves the store as it was.
  std::vector<std::string> created;
  std::string failedCopy;
  if (!MoveArchiveChain(*this, source, destination, created, failedCopy)) {
    RemoveAll(created);
    lastError = "move failed: could not copy '" + failedCopy + "' to '" + destination + "'";
    return false;
  }
  const bool live = !IsTombstoned(*file);
  const std::string root = GetDiskRoot();
  if (live && !root.empty()) {
    const bool aside = policy.cachewt ? !PathExists(JoinPath(root, source)) || RemoveFile(JoinPath(root, source))
                                      : TombstoneOnDisk(source);
    if (!aside) {
      RemoveAll(created);
      lastError = "move failed: could not move '" + source + "' aside";
      return false;
    }
  }
  std::unique_ptr<mrw::iFileSystemObj> moved = file->clone();
  moved->name = destination;
  const std::uint32_t movedVersion = moved->version();
  pathIndex[destination] = std::move(moved);
  AppendHistoryLine(*this, destination, "move", AuthorText(file->author), movedVersion);
  if (live) {
    AppendTombstoneRecord(*this, *file);
    if (policy.cachewt) {
      lruStamps.erase(source);
    } else {
      AppendHistoryLine(*this, source, "delete", AuthorText(file->author), file->versionNumber);
    }
  }
  return true;
}

bool VcStore::UndeleteFile(mrw::iFileSystemObj* node) {
  std::lock_guard<std::recursive_mutex> hold(lock);
  mrw::File* file = mrw::AsFile(node);
  if (file == nullptr) {
    lastError = "not a file";
    return false;
  }
  if (!IsTombstoned(*file)) return true;
  auto content = std::find_if(file->history.rbegin(), file->history.rend(),
                              [](const VersionRecord& record) { return !record.tombstone; });
  if (content == file->history.rend()) {
    lastError = "no content version to restore";
    return false;
  }
  std::string previousBytes = std::move(file->workingBytes);
  file->workingBytes = content->bytes;
  const std::uint32_t next = NextVersionOf(*file);
  const std::string root = GetDiskRoot();
  const std::string work = root.empty() ? std::string() : JoinPath(root, file->name);
  const std::string mirror = MirrorPathFor(*this, file->name);
  // The last working copy is brought back from its tombstone file by a copy;
  // the tombstone goes only once the copy is in place.
  std::string tombstone;
  if (!root.empty() && !mirror.empty() && PathExists(mirror + TombstoneSuffix)) {
    tombstone = mirror + TombstoneSuffix;
  } else if (!root.empty() && PathExists(work + TombstoneSuffix)) {
    tombstone = work + TombstoneSuffix;
  }
  if (tombstone.empty()) {
    if (!RecordVersion(*this, *file, next)) {
      file->workingBytes = std::move(previousBytes);
      return false;
    }
  } else {
    std::string lastCopy;
    if (!ReadFileBytes(tombstone, lastCopy) || !MakeDirectories(ParentPath(work)) ||
        !WriteFileAtomic(work, lastCopy)) {
      file->workingBytes = std::move(previousBytes);
      lastError = "restore failed: could not bring back '" + work + "' from '" + tombstone + "'";
      return false;
    }
    StampFile(*this, *file);
    file->versionNumber = next;
    file->history.push_back(VersionRecord{next, file->author, file->dateTime, file->workingBytes, false});
    bool mirrored = mirror.empty();
    if (!mirrored) {
      platform::FileLock held = LockMirror(*this);
      mirrored = MakeDirectories(ParentPath(mirror)) && WriteFileAtomic(mirror, file->workingBytes);
    }
    // Without its new mirror copy the tombstone stays: the working file
    // outranks it at the next load.
    if (mirrored) RemoveFile(tombstone);
  }
  AppendHistoryLine(*this, file->name, "restore", AuthorText(file->author), next);
  TouchLru(*this, file->name);
  EnforceRamBudget(*this, file->name);
  return true;
}

bool VcStore::RestoreWorkingCopy(mrw::iFileSystemObj* node) {
  mrw::File* file = mrw::AsFile(node);
  if (file == nullptr) return false;
  std::lock_guard<std::recursive_mutex> hold(lock);
  if (file->history.empty()) return false;
  const VersionRecord& last = file->history.back();
  file->versionNumber = last.version;
  file->author = last.author;
  file->dateTime = last.dateTime;
  file->workingBytes = last.bytes;
  return true;
}
