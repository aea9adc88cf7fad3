// Creation, tombstones, moves and restores. Nothing in a store is ever
// deleted: a delete appends a tombstone version and moves the last working
// copy aside, a move gives the file's whole history to the new path and
// tombstones the old one, an undelete makes the newest content current
// again. Each commits its disk side whole or fails with nothing changed.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>

#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "support/time.h"
#include "vcstore/cache.h"
#include "vcstore/copy_links.h"
#include "vcstore/disk_moves.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/mirror_places.h"
#include "vcstore/mirror_slots.h"
#include "vcstore/outside_edits.h"
#include "vcstore/policy.h"
#include "vcstore/store.h"
#include "vcstore/version_bytes.h"
#include "vcstore/version_commit.h"
#include "vcstore/versioning.h"

namespace {

bool IsRegular(const std::string& path) { return platform::Lstat(path).kind == platform::FileKind::File; }

// A rename or removal in the working tree survives a power cut only once
// the folders it changed are synced: the one the name left and the one it
// entered. On a thread that defers its syncs they are noted, and the flush
// before the answer reports a failure; elsewhere a failing sync changes
// nothing of what the call did.
void SyncFoldersOf(const std::string& left, const std::string& entered = std::string()) {
  platform::SyncFolderOf(left);
  if (!entered.empty() && ParentPath(entered) != ParentPath(left)) platform::SyncFolderOf(entered);
}

// Moves the copy into the path's archive chain as its next archived
// version. Call under the mirror lock. "" when done, else why not (a
// number that could not be marked passed over).
std::string ArchiveCopy(VcStore& store, const std::string& path, const std::string& copy) {
  const std::string archiveDir = ArchiveDirFor(store, path);
  if (archiveDir.empty() || !MakeDirectoriesDurably(archiveDir)) return "its archive folder cannot be made";
  const ArchiveName archived = NextArchivePath(archiveDir, BaseName(path));
  if (archived.path.empty()) return archived.refusal;
  if (!platform::RenameNoReplace(copy, archived.path).ok() || !platform::SyncDirectory(archiveDir).ok()) {
    return "'" + copy + "' cannot be moved to '" + archived.path + "'";
  }
  NoteArchived(archived.path);
  return std::string();
}

// The number of the path's newest content version; 0 when the store holds
// none.
std::uint32_t LastContentVersion(const VcStore& store, const std::string& path) {
  const mrw::File* file = mrw::AsFile(store.pathIndex.Find(path));
  if (file == nullptr) return 0;
  for (auto record = file->history.rbegin(); record != file->history.rend(); ++record) {
    if (!record->tombstone) return record->version;
  }
  return 0;
}

// A number that tells this move's two marker lines from those of every
// other move of the same path; never 0.
std::uint32_t NewMoveNumber() {
  static std::atomic<std::uint32_t> counter{0};
  static const std::uint32_t seed = std::random_device{}();
  const auto ms = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::uint32_t n = (seed ^ (ms * 2654435761u)) + (++counter) * 40503u;
  return n == 0 ? 1 : n;
}

// The verb of a record's line when a move carries it.
std::string CarriedVerb(const std::vector<VersionRecord>& history, std::size_t i) {
  if (history[i].tombstone) return "delete";
  if (i == 0) return "create";
  return history[i - 1].tombstone ? "restore" : "modify";
}

// A destination no move may take: a machinery name, a hidden name (one the
// walks never list), or a name the policy does not version.
std::string RefusedDestination(const VcStore& store, const std::string& destination) {
  if (std::string refused = NeverVersionedRefusal(destination); !refused.empty()) return refused;
  if (!PolicyAdmits(store.policy, destination)) {
    return "destination '" + destination + "' is excluded by version-control policy [" + FormatPolicy(store.policy) +
           "]";
  }
  return std::string();
}

}  // namespace

bool VcStore::CreateVersionedFile(const mrw::iFileSystemObj* prototype) {
  const mrw::File* proto = mrw::AsFile(prototype);
  if (proto == nullptr) return false;
  std::lock_guard<std::recursive_mutex> hold(lock);
  const std::string& path = proto->name;
  if (std::string refused = NeverVersionedRefusal(path); !refused.empty()) {
    lastError = std::move(refused);
    return false;
  }
  if (!PolicyAdmits(policy, path)) {
    lastError = "excluded by version-control policy [" + FormatPolicy(policy) + "] — fsraw: writes it unversioned";
    return false;
  }
  if (!MayWriteMirror(*this) || !KeepOutsideEdit(*this, path, nullptr, false)) return false;
  mrw::File* existing = mrw::AsFile(pathIndex.Find(path));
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
    // A deleted file's tombstone joins its archive chain in the commit, as
    // the content before this one.
    SharedBytes previousBytes = std::move(existing->workingBytes);
    existing->workingBytes = proto->workingBytes;
    const std::uint32_t next = NextVersionOf(*existing);
    if (!RecordVersion(*this, *existing, next, wasDeleted ? "restore" : next == 1 ? "create" : "modify")) {
      existing->workingBytes = std::move(previousBytes);
      return false;
    }
    const std::string stampedBy = AuthorText(existing->author());
    FireVersionHook(stampedBy, path, static_cast<std::int32_t>(next - 1), static_cast<std::int32_t>(next));
    FireFileStateChange(*this, *existing);
    TouchLru(*this, path);
    EnforceRamBudget(*this, path);
    return true;
  }
  std::unique_ptr<mrw::iFileSystemObj> node = proto->clone();
  mrw::File* file = mrw::AsFile(node.get());
  const bool madeFirst = file->history.empty();
  if (madeFirst) {
    if (!RecordVersion(*this, *file, 1, "create")) return false;
  } else if (!GetDiskRoot().empty() && !CommitVersion(*this, *file, true, ContentVerb(*file))) {
    return false;
  }
  if (madeFirst) {
    const std::string stampedBy = AuthorText(file->author());
    FireVersionHook(stampedBy, path, 0, 1);
  }
  pathIndex.Put(std::move(node));
  NoteFilesChanged();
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
  if (!MayWriteMirror(*this)) return false;
  // A save made outside since the last version is kept as a version first.
  if (!KeepOutsideEdit(*this, file->name, file, false)) return false;
  if (IsTombstoned(*file)) return true;
  if (policy.cachewt) {
    // Cache mode keeps no traces: the real file goes.
    AppendTombstoneRecord(*this, *file);
    const std::string root = GetDiskRoot();
    if (!root.empty() && RemoveFile(JoinPath(root, file->name))) SyncFoldersOf(JoinPath(root, file->name));
    lruStamps.erase(file->name);
    FireFileStateChange(*this, *file);
    return true;
  }
  if (!GetDiskRoot().empty()) {
    // The last copy goes to the tombstone before the delete is recorded;
    // a version only RAM held gets its copy first.
    const std::string before = lastError;
    lastError.clear();
    if (!CopyUncopiedVersion(*this, *file) || !TombstoneOnDisk(file->name)) {
      if (lastError.empty()) lastError = "delete failed: could not move '" + file->name + "' aside";
      return false;
    }
    lastError = before;
  }
  AppendTombstoneRecord(*this, *file);
  // A line that cannot be written leaves the delete to the next load,
  // which finds the working file gone and records it again.
  AppendVersionLine(*this, *file, "delete");
  FireFileStateChange(*this, *file);
  return true;
}

bool VcStore::TombstoneOnDisk(const std::string& path) {
  const std::string root = GetDiskRoot();
  if (root.empty()) return false;
  const std::string work = JoinPath(root, path);
  // Only a regular file reached without a link is the path's working file.
  const bool workIsFile = platform::InspectUnderRoot(root, path) == platform::RootedKind::File;
  const std::string mirror = MirrorPathFor(*this, path);
  if (mirror.empty()) return !workIsFile || MoveFileAcross(work, TombstonePathOf(work));
  if (!PrepareMirrorFolders(*this, path)) return false;
  platform::FileLock held = LockMirror(*this);
  if (!held.Held()) {
    lastError = "cannot lock the mirror: " + held.Reason();
    return false;
  }
  const std::string tombstone = TombstonePathOf(mirror);
  // An older tombstone (left by a revive that could not archive it) joins
  // the chain instead of being replaced; a stray in its place goes aside.
  const platform::FileKind standing = platform::Lstat(tombstone).kind;
  if (standing == platform::FileKind::File) {
    if (const std::string failed = ArchiveCopy(*this, path, tombstone); !failed.empty()) {
      lastError = "could not archive the earlier tombstone of '" + path + "': " + failed;
      return false;
    }
  }
  if (standing != platform::FileKind::File && standing != platform::FileKind::None) {
    if (!MoveAside(MirrorBase(*this), tombstone, path + TombstoneSuffix)) {
      lastError = "could not move '" + tombstone + "' aside";
      return false;
    }
    timeline.MarkStale();  // a folder there took its logs along
  }
  const bool mirrorIsFile = IsRegular(mirror);
  if (workIsFile && mirrorIsFile) {
    // The mirror copy is the last version's own copy and the working file
    // holds the same bytes (an outside save was recorded before): the copy
    // becomes the tombstone and the working file leaves the tree.
    std::string workBytes;
    std::string mirrorBytes;
    if (!ReadFileBytes(work, workBytes) || !ReadFileBytes(mirror, mirrorBytes) || workBytes != mirrorBytes) {
      lastError = "'" + path + "' changed while it was being deleted";
      return false;
    }
    if (!platform::RenamePath(mirror, tombstone).ok()) {
      lastError = "could not move the mirror copy of '" + path + "' to its tombstone";
      return false;
    }
    if (!RemoveFile(work)) {
      platform::RenamePath(tombstone, mirror);
      lastError = "could not remove '" + work + "'";
      return false;
    }
    platform::SyncFolderOf(tombstone);
    SyncFoldersOf(work);
    return true;
  }
  if (workIsFile) {
    // No copy of the last version here (its copy lies with the path it was
    // moved from): the working file itself is the last copy, one more copy
    // of that version in this path's chain, which its marker line names.
    if (!MoveFileAcross(work, tombstone)) {
      lastError = "could not move '" + work + "' to its tombstone";
      return false;
    }
    if (!AppendHistoryLine(*this, path, kTombstoneCopyVerb, author, LastContentVersion(*this, path))) {
      MoveFileAcross(tombstone, work);
      lastError = "the history of '" + path + "' cannot be written";
      return false;
    }
    return true;
  }
  if (mirrorIsFile && !(platform::RenamePath(mirror, tombstone).ok() && platform::SyncFolderOf(tombstone).ok())) {
    lastError = "could not move the mirror copy of '" + path + "' to its tombstone";
    return false;
  }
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
  mrw::File* occupant = mrw::AsFile(pathIndex.Find(destination));
  const std::string root = GetDiskRoot();
  const bool onDisk = !root.empty();
  const bool mirrored = onDisk && !policy.cachewt;
  if (mirrored) {
    if (!MayWriteMirror(*this)) return false;
    if (platform::Lstat(JoinPath(root, destination)).kind != platform::FileKind::None && occupant == nullptr) {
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
  if (occupant != nullptr && !policy.cachewt) return MoveOntoDeleted(*file, *occupant);
  const bool live = !IsTombstoned(*file);
  const std::string sourceWork = onDisk ? JoinPath(root, source) : std::string();
  const std::string destinationWork = onDisk ? JoinPath(root, destination) : std::string();
  const bool workingStands = onDisk && live && platform::InspectUnderRoot(root, source) == platform::RootedKind::File;
  if (onDisk) {
    if (const std::string refusal = WorkingSlotRefusal(*this, destination); !refusal.empty()) {
      lastError = "move failed: " + refusal;
      return false;
    }
    if (workingStands && !MakeDirectoriesDurably(ParentPath(destinationWork))) {
      lastError = "move failed: could not make the folder of '" + destination + "'";
      return false;
    }
  }
  if (mirrored) {
    // The copies stay where they were written: the destination's log names
    // the source and the move's number, and the source's log marks where
    // its chain left, so every carried version finds its copy. A version
    // only RAM held gets its copy first, and a deleted file at the
    // destination has its tombstone archived in its own chain.
    if (!CopyUncopiedVersion(*this, *file) || !PrepareMirrorFolders(*this, destination) ||
        !PrepareMirrorFolders(*this, source)) {
      return false;
    }
    const std::string destinationMirror = MirrorPathFor(*this, destination);
    if (occupant != nullptr && !destinationMirror.empty()) {
      platform::FileLock held = LockMirror(*this);
      if (!held.Held()) {
        lastError = "move failed: cannot lock the mirror: " + held.Reason();
        return false;
      }
      const std::string tombstone = TombstonePathOf(destinationMirror);
      if (IsRegular(tombstone)) {
        if (const std::string failed = ArchiveCopy(*this, destination, tombstone); !failed.empty()) {
          lastError = "move failed: could not archive the tombstone of '" + destination + "': " + failed;
          return false;
        }
      }
    }
    const std::uint32_t number = NewMoveNumber();
    const DateTimeField now = MakeDateTimeField(LocalDateTimeNow());
    const std::string mover = AuthorText(file->author());
    if (!AppendHistoryLines(*this, source, FormatHistoryLine(source, MovedToVerb(destination), author, number, now))) {
      lastError = "move failed: the history of '" + source + "' cannot be written";
      return false;
    }
    if (workingStands) {
      if (platform::RenameNoReplace(sourceWork, destinationWork).ok()) {
        SyncFoldersOf(sourceWork, destinationWork);
      } else if (!MoveFileAcross(sourceWork, destinationWork)) {
        lastError = "move failed: could not move '" + sourceWork + "' to '" + destination + "'";
        return false;
      }
    }
    std::string lines = FormatHistoryLine(destination, CarriedFromVerb(source), author, number, now);
    for (std::size_t i = 0; i < file->history.size(); ++i) {
      const VersionRecord& record = file->history[i];
      lines += FormatHistoryLine(destination, CarriedVerb(file->history, i), AuthorText(record.author), record.version,
                                 record.dateTime, VersionDigest(record));
    }
    lines += FormatHistoryLine(destination, "move", mover, file->version(), now,
                               file->history.empty() ? std::nullopt : VersionDigest(file->history.back()));
    if (!AppendHistoryLines(*this, destination, lines)) {
      if (workingStands) platform::RenamePath(destinationWork, sourceWork);
      lastError = "move failed: the history of '" + destination + "' cannot be written";
      return false;
    }
    // Committed: the source's last copy goes to its tombstone. A failure
    // from here on loses nothing; the next load records the delete.
    if (live) TombstoneOnDisk(source);
  } else if (workingStands) {
    if (platform::RenamePath(sourceWork, destinationWork).ok()) {
      SyncFoldersOf(sourceWork, destinationWork);
    } else if (!MoveFileAcross(sourceWork, destinationWork)) {
      lastError = "move failed: could not move '" + sourceWork + "' to '" + destination + "'";
      return false;
    }
  }
  std::unique_ptr<mrw::iFileSystemObj> moved = file->clone();
  moved->name = destination;
  pathIndex.Put(std::move(moved));
  NoteFilesChanged();
  if (live) {
    AppendTombstoneRecord(*this, *file);
    if (policy.cachewt) {
      lruStamps.erase(source);
    } else {
      AppendVersionLine(*this, *file, "delete");
    }
    FireFileStateChange(*this, *file);
  }
  return true;
}

bool VcStore::MoveOntoDeleted(mrw::File& file, mrw::File& occupant) {
  const std::string& source = file.name;
  const std::string& destination = occupant.name;
  if (IsTombstoned(file)) {
    lastError = "source '" + source + "' is deleted — fs:restore it before moving it onto the deleted '" +
                destination + "'";
    return false;
  }
  // The moved bytes become the dead file's next version, as a copy onto it
  // would; its own versions and its delete stay before them. The new copy
  // is a second name of the source's copy when that holds the same bytes.
  const ExtraCopyCandidate sourceCopy(MirrorPathFor(*this, source));
  SharedBytes previous = std::move(occupant.workingBytes);
  occupant.workingBytes = file.workingBytes;
  const std::uint32_t next = NextVersionOf(occupant);
  if (!RecordVersion(*this, occupant, next, "move")) {
    occupant.workingBytes = std::move(previous);
    lastError = "move failed: " + lastError;
    return false;
  }
  const std::string stampedBy = AuthorText(occupant.author());
  FireVersionHook(stampedBy, destination, static_cast<std::int32_t>(next - 1), static_cast<std::int32_t>(next));
  FireFileStateChange(*this, occupant);
  TouchLru(*this, destination);
  // The source keeps its chain and ends in its delete. Should the delete
  // fail, both paths hold the bytes: nothing is lost, and the reply says so.
  const std::string before = lastError;
  if (!TombstoneFile(&file)) {
    lastError = "moved into '" + destination + "' as v" + std::to_string(next) + ", but '" + source +
                "' could not be deleted: " + lastError;
    return false;
  }
  lastError = before;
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
  if (!MayWriteMirror(*this)) return false;
  // A file put back by hand meanwhile is taken as it stands.
  if (!KeepOutsideEdit(*this, file->name, file, false)) return false;
  if (!IsTombstoned(*file)) return true;
  auto content = std::find_if(file->history.rbegin(), file->history.rend(),
                              [](const VersionRecord& record) { return !record.tombstone; });
  if (content == file->history.rend()) {
    lastError = "no content version to restore";
    return false;
  }
  SharedBytes bytes;
  std::string why;
  if (!ReadVersionBytes(*content, bytes, &why)) {
    lastError = "restore failed: v" + std::to_string(content->version) + " cannot be read: " + why;
    return false;
  }
  // The restored version is written whole like any other (its tombstone
  // joins the archive chain in the commit); a failure leaves the file
  // deleted and the disk as it was.
  SharedBytes previousBytes = std::move(file->workingBytes);
  file->workingBytes = std::move(bytes);
  if (!RecordVersion(*this, *file, NextVersionOf(*file), "restore")) {
    file->workingBytes = std::move(previousBytes);
    lastError = "restore failed: " + lastError;
    return false;
  }
  const std::string root = GetDiskRoot();
  if (!root.empty() && MirrorPathFor(*this, file->name).empty()) {
    // A file without mirror keeps its tombstone beside the working file.
    const std::string besideTombstone = TombstonePathOf(JoinPath(root, file->name));
    if (IsRegular(besideTombstone)) RemoveFile(besideTombstone);
  }
  FireFileStateChange(*this, *file);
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
  file->workingBytes = last.bytes;
  return true;
}
