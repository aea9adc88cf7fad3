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
#include "vcstore/outside_edits.h"
#include "vcstore/policy.h"
#include "support/time.h"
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
  if (!WriteCopyAtomically(to, bytes)) return false;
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
  const std::string newStem = MachineryStem(newBase);
  const auto present = ListArchivedVersions(newArchive, newBase);
  const std::int64_t offset = present.empty() ? 0 : present.back().first;
  std::int64_t position = 0;
  for (const auto& [number, from] : archives) {
    ++position;
    const std::int64_t n = offset == 0 ? number : offset + position;
    failedCopy = from;
    if (!CopyNoting(from, JoinPath(newArchive, newStem + ".xx" + std::to_string(n)), created)) return false;
  }
  return true;
}

// The last copy of a deleted source goes along as the destination's
// tombstone, so a moved deleted file keeps its last content.
bool CarryTombstone(VcStore& store, const std::string& oldPath, const std::string& newPath,
                    std::vector<std::string>& created, std::string& failedCopy) {
  const std::string oldMirror = MirrorPathFor(store, oldPath);
  const std::string newMirror = MirrorPathFor(store, newPath);
  if (oldMirror.empty() || newMirror.empty()) return true;
  const std::string from = TombstonePathOf(oldMirror);
  if (platform::Lstat(from).kind != platform::FileKind::File) return true;
  failedCopy = from;
  return MakeDirectories(ParentPath(newMirror)) && CopyNoting(from, TombstonePathOf(newMirror), created);
}

// The destination's log receives the source's version lines under the new
// path, stamped as they were, so the moved chain reads back whole.
void CarryHistoryLines(VcStore& store, const std::string& oldPath, const std::string& newPath) {
  for (const HistoryEvent& event : ReadPathEvents(store, oldPath)) {
    AppendHistoryLineAt(store, newPath, event.verb, event.author, event.version, event.when);
  }
}

// A deleted file at the destination: its tombstone joins its archive chain
// before the moved chain is numbered after it.
bool ArchiveDestinationTombstone(VcStore& store, const std::string& path) {
  const std::string mirror = MirrorPathFor(store, path);
  if (mirror.empty()) return true;
  const std::string tombstone = TombstonePathOf(mirror);
  if (platform::Lstat(tombstone).kind != platform::FileKind::File) return true;
  const std::string archiveDir = ArchiveDirFor(store, path);
  platform::FileLock held = LockMirror(store);
  return MakeDirectories(archiveDir) &&
         platform::RenamePath(tombstone, NextArchivePath(archiveDir, BaseName(path))).ok() &&
         platform::SyncDirectory(archiveDir).ok();
}

// A destination no move may take: a machinery name, a hidden name (one the
// walks never list), or a name the policy does not version.
std::string RefusedDestination(const VcStore& store, const std::string& destination) {
  if (IsMachineryName(destination)) return ReservedNameMessage(destination);
  if (destination.empty() || destination[0] == '.' || destination.find("/.") != std::string::npos) {
    return "destination '" + destination + "' is a hidden name — the store never versions it";
  }
  if (!PolicyAdmits(store.policy, destination)) {
    return "destination '" + destination + "' is excluded by version-control policy [" + FormatPolicy(store.policy) +
           "]";
  }
  return std::string();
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
  if (!KeepOutsideEdit(*this, path, nullptr, false)) return false;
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
    // A deleted file's tombstone joins its archive chain in the writer, as
    // the content before this one.
    std::string previousBytes = std::move(existing->workingBytes);
    existing->workingBytes = proto->workingBytes;
    const std::uint32_t next = NextVersionOf(*existing);
    if (!RecordVersion(*this, *existing, next)) {
      existing->workingBytes = std::move(previousBytes);
      return false;
    }
    const std::string stampedBy = AuthorText(existing->author);
    FireVersionHook(stampedBy, path, static_cast<std::int32_t>(next - 1), static_cast<std::int32_t>(next));
    AppendVersionLine(*this, *existing, wasDeleted ? "restore" : next == 1 ? "create" : "modify");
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
    AppendVersionLine(*this, *file, "create");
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
  // A save made outside since the last version is kept as a version first.
  if (!KeepOutsideEdit(*this, file->name, file, false)) return false;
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
  AppendVersionLine(*this, *file, "delete");
  return true;
}

bool VcStore::TombstoneOnDisk(const std::string& path) {
  const std::string root = GetDiskRoot();
  if (root.empty()) return false;
  const std::string work = JoinPath(root, path);
  const bool workIsFile = platform::Lstat(work).kind == platform::FileKind::File;
  const std::string mirror = MirrorPathFor(*this, path);
  if (mirror.empty()) return !workIsFile || MoveFileAcross(work, TombstonePathOf(work));
  MakeDirectories(ParentPath(mirror));
  platform::FileLock held = LockMirror(*this);
  const std::string tombstone = TombstonePathOf(mirror);
  const std::string archiveDir = ArchiveDirFor(*this, path);
  const auto archive = [&](const std::string& from) {
    return MakeDirectories(archiveDir) && platform::RenamePath(from, NextArchivePath(archiveDir, BaseName(path))).ok() &&
           platform::SyncDirectory(archiveDir).ok();
  };
  // An older tombstone (left by a revive that could not archive it) joins
  // the chain instead of being replaced.
  if (platform::Lstat(tombstone).kind == platform::FileKind::File && !archive(tombstone)) return false;
  const bool mirrorIsFile = platform::Lstat(mirror).kind == platform::FileKind::File;
  if (workIsFile) {
    // The mirror copy is the last recorded version; when the working file
    // holds other bytes, the copy is archived rather than dropped.
    std::string workBytes;
    std::string mirrorBytes;
    if (mirrorIsFile && (!ReadFileBytes(work, workBytes) || !ReadFileBytes(mirror, mirrorBytes) ||
                         workBytes != mirrorBytes)) {
      if (!archive(mirror)) return false;
    }
    if (!MoveFileAcross(work, tombstone)) return false;
  } else if (mirrorIsFile) {
    if (!MoveFileAcross(mirror, tombstone)) return false;
  }
  if (platform::Lstat(mirror).kind == platform::FileKind::File) RemoveFile(mirror);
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
  if (const std::string refused = RefusedDestination(*this, destination); !refused.empty()) {
    lastError = refused;
    return false;
  }
  auto there = pathIndex.find(destination);
  mrw::File* occupant = there == pathIndex.end() ? nullptr : mrw::AsFile(there->second.get());
  const std::string root = GetDiskRoot();
  if (!root.empty() && !policy.cachewt) {
    const platform::FileKind standing = platform::Lstat(JoinPath(root, destination)).kind;
    if (standing != platform::FileKind::None && occupant == nullptr) {
      lastError = "destination '" + destination + "' exists on disk and is not versioned — move it aside first";
      return false;
    }
    // Outside saves at either end are versions before anything moves.
    if (occupant != nullptr && !KeepOutsideEdit(*this, destination, occupant, false)) return false;
    if (!KeepOutsideEdit(*this, source, file, false)) return false;
  }
  if (occupant != nullptr && !IsTombstoned(*occupant)) {
    lastError = "destination '" + destination + "' already exists — fs:rm it first, or fs:copy to keep its history";
    return false;
  }
  if (occupant != nullptr && !policy.cachewt && !ArchiveDestinationTombstone(*this, destination)) {
    lastError = "move failed: could not archive the tombstone of '" + destination + "'";
    return false;
  }
  // Disk first, copies before the source is moved aside: a step that fails
  // takes its copies back and leaves the store as it was.
  std::vector<std::string> created;
  std::string failedCopy;
  if (!MoveArchiveChain(*this, source, destination, created, failedCopy) ||
      (IsTombstoned(*file) && !CarryTombstone(*this, source, destination, created, failedCopy))) {
    RemoveAll(created);
    lastError = "move failed: could not copy '" + failedCopy + "' to '" + destination + "'";
    return false;
  }
  const bool live = !IsTombstoned(*file);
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
  CarryHistoryLines(*this, source, destination);
  const DateTimeField movedAt = MakeDateTimeField(LocalDateTimeNow());
  pathIndex[destination] = std::move(moved);
  AppendHistoryLineAt(*this, destination, "move", AuthorText(file->author), movedVersion, movedAt);
  if (live) {
    AppendTombstoneRecord(*this, *file);
    if (policy.cachewt) {
      lruStamps.erase(source);
    } else {
      AppendVersionLine(*this, *file, "delete");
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
  // A file put back by hand meanwhile is taken as it stands.
  if (!KeepOutsideEdit(*this, file->name, file, false)) return false;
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
  if (!root.empty() && !mirror.empty() && PathExists(TombstonePathOf(mirror))) {
    tombstone = TombstonePathOf(mirror);
  } else if (!root.empty() && PathExists(TombstonePathOf(work))) {
    tombstone = TombstonePathOf(work);
  }
  if (tombstone.empty()) {
    if (!RecordVersion(*this, *file, next)) {
      file->workingBytes = std::move(previousBytes);
      return false;
    }
  } else {
    std::string lastCopy;
    if (!ReadFileBytes(tombstone, lastCopy) || !MakeDirectories(ParentPath(work)) ||
        !WriteCopyAtomically(work, lastCopy)) {
      file->workingBytes = std::move(previousBytes);
      lastError = "restore failed: could not bring back '" + work + "' from '" + tombstone + "'";
      return false;
    }
    StampFile(*this, *file);
    file->versionNumber = next;
    file->history.push_back(VersionRecord{next, file->author, file->dateTime, file->workingBytes, false});
    if (!mirror.empty()) {
      // The tombstone is the copy of the version before the delete: it joins
      // the archive chain, and the mirror copy is the restored version's.
      // When it cannot be archived it stays; the working file outranks it
      // at the next load.
      platform::FileLock held = LockMirror(*this);
      const std::string archiveDir = ArchiveDirFor(*this, file->name);
      if (MakeDirectories(archiveDir) &&
          platform::RenamePath(tombstone, NextArchivePath(archiveDir, BaseName(file->name))).ok() &&
          platform::SyncDirectory(archiveDir).ok()) {
        MakeDirectories(ParentPath(mirror));
        WriteCopyAtomically(mirror, file->workingBytes);
      }
    } else {
      RemoveFile(tombstone);
    }
  }
  AppendVersionLine(*this, *file, "restore");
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
