#include "vcstore/mirror_slots.h"

#include <vector>

#include "platform/beneath.h"
#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "vcstore/mirror.h"
#include "vcstore/mirror_places.h"
#include "vcstore/outside_edits.h"
#include "vcstore/store.h"

namespace {

platform::FileKind KindAt(const std::string& path) { return platform::Lstat(path).kind; }

// Whether the working tree holds a regular file at the path, reached
// without a link.
bool WorkingFileStands(const VcStore& store, const std::string& path) {
  const std::string root = store.GetDiskRoot();
  return !root.empty() && platform::InspectUnderRoot(root, path) == platform::RootedKind::File;
}

// Versioned copies that moved aside are read on demand from their new place.
void FollowAside(VcStore& store, const std::string& from, const std::string& to) {
  const std::string below = from + "/";
  for (mrw::iFileSystemObj& node : store.pathIndex) {
    mrw::File* file = mrw::AsFile(&node);
    if (file == nullptr) continue;
    for (VersionRecord& record : file->history) {
      const std::string& copy = record.onDisk.knownPath();
      if (HasPrefix(copy, below)) record.onDisk.Relocate(to + copy.substr(from.size()));
    }
  }
}

bool MoveStrayAside(VcStore& store, const std::string& slot, const std::string& standsFor) {
  std::string movedTo;
  platform::FileLock held = LockMirror(store);
  if (!held.Held()) {
    store.lastError = "cannot lock the mirror: " + held.Reason();
    return false;
  }
  if (!MoveAside(MirrorBase(store), slot, standsFor, &movedTo)) {
    store.lastError = "could not move '" + slot + "' aside in the mirror";
    return false;
  }
  store.timeline.MarkStale();  // the logs below the slot left the timeline
  FollowAside(store, slot, movedTo);
  return true;
}

// The stale copy of the file `path` where a mirror folder is needed: the
// file is deleted in the working tree (a folder stands there now), so its
// copy becomes its tombstone, with a delete version when the store still
// holds it live.
bool ClearStaleCopy(VcStore& store, const std::string& path, const std::string& slot) {
  if (WorkingFileStands(store, path)) {
    store.lastError = "'" + path + "' is a file in the working tree: nothing can be stored below it";
    return false;
  }
  mrw::File* file = mrw::AsFile(store.pathIndex.Find(path));
  if (file != nullptr && !IsTombstoned(*file) && !file->history.empty()) {
    if (!RecordOutsideDelete(store, *file)) return false;
  } else if (!store.TombstoneOnDisk(path)) {
    return false;
  }
  if (KindAt(slot) != platform::FileKind::None) {
    store.lastError = "could not clear the mirror copy of '" + path + "' for the folder that replaced it";
    return false;
  }
  return true;
}

}  // namespace

bool PrepareMirrorFolders(VcStore& store, const std::string& path) {
  const std::string mirror = MirrorPathFor(store, path);
  if (mirror.empty()) return true;
  const std::string base = MirrorBase(store);
  for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    const std::string slot = JoinPath(base, folder);
    const platform::FileKind kind = KindAt(slot);
    if (kind == platform::FileKind::None) break;  // nothing deeper exists either
    if (kind == platform::FileKind::Dir) continue;
    if (kind == platform::FileKind::File ? !ClearStaleCopy(store, folder, slot) : !MoveStrayAside(store, slot, folder)) {
      return false;
    }
    break;  // the rest of the way is free now
  }
  const std::string parent = ParentPath(mirror);
  if (!parent.empty() && !MakeDirectoriesDurably(parent)) {
    store.lastError = MirrorWriteRefusal(mirror, "vc mkdirs failed: " + parent);
    return false;
  }
  return true;
}

bool PrepareMirrorSlot(VcStore& store, const std::string& path) {
  if (!PrepareMirrorFolders(store, path)) return false;
  const std::string mirror = MirrorPathFor(store, path);
  if (mirror.empty()) return true;
  const platform::FileKind kind = KindAt(mirror);
  if (kind == platform::FileKind::None || kind == platform::FileKind::File) return true;
  if (kind == platform::FileKind::Dir) {
    // The folder of the path's folder days: its files are deleted (a file
    // stands at the path now), each with its delete version, before the
    // folder goes aside with their histories.
    const std::string below = path + "/";
    std::vector<mrw::File*> live;
    for (mrw::iFileSystemObj& node : store.pathIndex) {
      mrw::File* file = mrw::AsFile(&node);
      if (file != nullptr && HasPrefix(node.name, below) && !IsTombstoned(*file) && !file->history.empty()) {
        live.push_back(file);
      }
    }
    for (mrw::File* file : live) {
      if (WorkingFileStands(store, file->name)) {
        store.lastError = "'" + file->name + "' still stands in the working tree below '" + path + "'";
        return false;
      }
      if (!RecordOutsideDelete(store, *file)) return false;
    }
  }
  return MoveStrayAside(store, mirror, path);
}

std::string MirrorWriteRefusal(const std::string& path, const std::string& fallback) {
  const std::string planted = platform::PlantedOnTheWay(path);
  if (planted.empty()) return fallback;
  return "'" + planted + "' is a link or no folder: the mirror is never written through it";
}
