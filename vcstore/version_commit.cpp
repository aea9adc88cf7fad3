#include "vcstore/version_commit.h"

#include <functional>
#include <vector>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "platform/safe_open.h"
#include "support/bytes_digest.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "vcstore/copy_links.h"
#include "vcstore/history.h"
#include "vcstore/history_ram_fit.h"
#include "vcstore/mirror.h"
#include "vcstore/mirror_slots.h"
#include "vcstore/store.h"
#include "vcstore/version_bytes.h"

namespace {

// What a commit did so far, put back in reverse order unless it commits.
class Steps {
 public:
  Steps() = default;
  ~Steps() {
    if (committed_) return;
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
  }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  void OnFailure(std::function<void()> undo) { undo_.push_back(std::move(undo)); }
  void Commit() { committed_ = true; }

 private:
  std::vector<std::function<void()>> undo_;
  bool committed_ = false;
};

bool IsRegular(const std::string& path) { return platform::Lstat(path).kind == platform::FileKind::File; }

// Moves the copy into the archive chain as its next archived version; put
// back on failure. Its name goes to `made`, for the index once the commit
// is final. "" when done, else the store's reason.
std::string ArchiveCopy(Steps& steps, const std::string& copy, const std::string& archiveDir,
                        const std::string& fileName, std::vector<std::string>& made) {
  if (archiveDir.empty() || !MakeDirectoriesDurably(archiveDir)) return "vc archive move failed";
  const ArchiveName archived = NextArchivePath(archiveDir, fileName);
  if (archived.path.empty()) return "vc archive move failed: " + archived.refusal;
  if (!platform::RenameNoReplace(copy, archived.path).ok()) return "vc archive move failed";
  steps.OnFailure([copy, to = archived.path] { platform::RenamePath(to, copy); });
  platform::SyncDirectory(archiveDir);
  made.push_back(archived.path);
  return std::string();
}

// Permission bits for a replaced file: those of the file it replaces, so an
// executable script stays executable; 0666 (minus the umask) for a new one.
unsigned ModeFor(const std::string& path) {
  const platform::FileStat st = platform::Stat(path);
  return st.kind == platform::FileKind::File ? st.permissions : 0666;
}

// Whether the mirror copy holds other bytes than the version it stands
// for, while RAM holds that version's own: the version before `file`'s
// newest, whose bytes the path's newest line names by their digest (so no
// other writer, of this process or another, has replaced the copy since;
// lines without a digest are left to the load). Then those bytes join the
// chain in the copy's place. Costs one read of the copy per save; the
// load does not read a copy the working file vouches for.
const VersionRecord* DamagedMirrorCopyOf(const VcStore& store, const mrw::File& file, const std::string& mirror) {
  if (file.history.size() < 2) return nullptr;
  const VersionRecord& before = file.history[file.history.size() - 2];
  if (before.tombstone || before.unreadable || before.uncopied || !before.onDisk.empty()) return nullptr;
  std::string copy;
  platform::ReadOptions options;
  options.noFollow = true;
  options.regularOnly = true;
  options.maxBytes = before.bytes.size() + 1;
  if (platform::ReadWholeFile(mirror, copy, options).ok() && before.bytes == copy) return nullptr;
  const std::vector<HistoryEvent> events = ReadPathEvents(store, file.name);
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (!IsVersionVerb(it->verb) || it->verb == "delete") continue;
    const bool names = it->digest && *it->digest == BytesDigest(before.bytes.view()) && *it->digest != BytesDigest(copy);
    return names ? &before : nullptr;
  }
  return nullptr;
}

}  // namespace

std::string WorkingSlotRefusal(const VcStore& store, const std::string& path) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return std::string();
  const std::string working = JoinPath(root, path);
  switch (platform::InspectUnderRoot(root, path)) {
    case platform::RootedKind::Link:
    case platform::RootedKind::LeafLink:
      return "a link stands on the way to '" + working + "' (the store never writes through one)";
    case platform::RootedKind::Dir:
      return "a folder stands at '" + working + "'";
    case platform::RootedKind::Special:
      return "not a regular file: " + working;
    case platform::RootedKind::File: {
      const platform::FileStat standing = platform::Stat(working);
      // A read-only working file stays read-only: the store never replaces
      // what its owner protected.
      if ((standing.permissions & 0222) == 0) return "read-only file: " + working + " (make it writable first)";
      return std::string();
    }
    case platform::RootedKind::Missing:
    case platform::RootedKind::BadFolder:
      break;
  }
  return std::string();
}

bool CommitVersion(VcStore& store, mrw::File& file, bool writeWorking, const std::string& verb) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return false;
  const std::string_view bytes = file.workingBytes.view();

  // Where the working file goes, checked before anything is written.
  std::string working;
  std::string workingTemp;
  if (writeWorking) {
    working = JoinPath(root, file.name);
    if (const std::string refusal = WorkingSlotRefusal(store, file.name); !refusal.empty()) {
      store.lastError = refusal;
      return false;
    }
    const std::string folder = ParentPath(working);
    if (!folder.empty() && !MakeDirectoriesDurably(folder)) {
      store.lastError = "mkdirs failed: " + folder;
      return false;
    }
  }
  const std::string mirror = MirrorPathFor(store, file.name);
  if (mirror.empty()) {
    // No mirror (a turn log, cache mode): the working file alone, replaced
    // whole; no copy, no line.
    return !writeWorking || WriteWorkingFile(store, file);
  }
  if (!PrepareMirrorSlot(store, file.name)) return false;
  // Writers of the root take turns from the first temporary file on: two
  // stores of one root never take each other's temporary files.
  platform::FileLock held = LockMirror(store);
  if (!held.Held()) {
    store.lastError = "cannot lock the mirror: " + held.Reason();
    return false;
  }
  Steps steps;  // put back, if at all, while the lock is still held

  const std::string archiveDir = ArchiveDirFor(store, file.name);
  const std::string tombstone = TombstonePathOf(mirror);
  // Every new file whole in a temporary file first; a mirror copy whose
  // bytes a copy of this path already holds is a second name of that copy.
  std::string mirrorTemp;
  const bool linked = LinkEqualCopy(EqualCopyCandidates(file, bytes, tombstone, archiveDir), mirror, bytes, mirrorTemp);
  {
    if (!linked && !platform::WriteFileForRename(mirror, bytes, mirrorTemp)) {
      store.lastError = MirrorWriteRefusal(mirror, "vc temp write failed");
      return false;
    }
    steps.OnFailure([mirrorTemp] { platform::RemoveFile(mirrorTemp); });
  }
  if (writeWorking) {
    const platform::Status written = platform::WriteFileForRename(working, bytes, workingTemp, ModeFor(working));
    if (!written) {
      store.lastError = "temp write failed";
      return false;
    }
    steps.OnFailure([workingTemp] { platform::RemoveFile(workingTemp); });
  }

  std::string lines;
  VersionRecord* seeded = nullptr;
  std::vector<std::string> archived;  // the copies that joined the chain, oldest first
  {
    const std::string name = BaseName(file.name);
    const bool hasTombstone = IsRegular(tombstone);
    const bool hasMirror = IsRegular(mirror);
    if (!hasTombstone && !hasMirror && file.history.size() >= 2 && file.history[file.history.size() - 2].uncopied) {
      // The version before this one never got its copy (a file the load
      // took in without one): its bytes join the chain now, with its line.
      VersionRecord& before = file.history[file.history.size() - 2];
      std::string beforeBytes;
      const ArchiveName named = archiveDir.empty() ? ArchiveName() : NextArchivePath(archiveDir, name);
      const std::string& seed = named.path;
      if (seed.empty() || !MakeDirectoriesDurably(archiveDir) || !ReadVersionBytes(before, beforeBytes) ||
          !WriteCopyAtomically(seed, beforeBytes)) {
        store.lastError = named.refusal.empty() ? "vc seed-archive write failed"
                                                : "vc seed-archive write failed: " + named.refusal;
        return false;
      }
      steps.OnFailure([seed] { platform::RemoveFile(seed); });
      archived.push_back(seed);
      lines += FormatHistoryLine(file.name, file.history.size() == 2 ? "create" : "modify", AuthorText(before.author),
                                 before.version, before.dateTime, BytesDigest(beforeBytes));
      seeded = &before;
    }
    // A deleted file that comes back: its last copy joins the chain in its
    // own place; so does the mirror copy of the version before this one.
    // A mirror copy that only repeats the tombstone (a delete cut short) is
    // simply replaced.
    bool repeats = false;
    if (hasTombstone && hasMirror) {
      std::string a, b;
      repeats = ReadFileBytes(tombstone, a) && ReadFileBytes(mirror, b) && a == b;
    }
    if (hasTombstone) {
      if (std::string failed = ArchiveCopy(steps, tombstone, archiveDir, name, archived); !failed.empty()) {
        store.lastError = std::move(failed);
        return false;
      }
    }
    const VersionRecord* damaged = hasMirror && !hasTombstone ? DamagedMirrorCopyOf(store, file, mirror) : nullptr;
    if (damaged != nullptr) {
      // The copy no longer holds its version: the bytes RAM holds of it are
      // archived instead, and the copy is replaced by the new one below.
      const ArchiveName named = archiveDir.empty() ? ArchiveName() : NextArchivePath(archiveDir, name);
      const std::string& kept = named.path;
      if (kept.empty() || !MakeDirectoriesDurably(archiveDir) || !WriteCopyAtomically(kept, damaged->bytes.str())) {
        store.lastError = named.refusal.empty() ? "vc archive write failed" : "vc archive write failed: " + named.refusal;
        return false;
      }
      steps.OnFailure([kept] { platform::RemoveFile(kept); });
      archived.push_back(kept);
      std::fputs(("warning: the mirror copy of '" + file.name + "' did not hold v" +
                  std::to_string(damaged->version) + "; its bytes were archived from memory\n")
                     .c_str(),
                 stderr);
    } else if (hasMirror && !repeats) {
      if (std::string failed = ArchiveCopy(steps, mirror, archiveDir, name, archived); !failed.empty()) {
        store.lastError = std::move(failed);
        return false;
      }
    }
  }

  if (writeWorking) {
    // The bytes the working file held come back if a later step fails.
    std::string before;
    const bool existed = IsRegular(working) && ReadFileBytes(working, before);
    const platform::Status promoted = platform::PromoteFile(workingTemp, working);
    if (!promoted) {
      store.lastError = "promote failed";
      return false;
    }
    steps.OnFailure([working, existed, before = std::move(before)] {
      if (existed) {
        WriteCopyAtomically(working, before);
      } else {
        platform::RemoveFile(working);
      }
    });
  }
  {
    const platform::Status promoted = platform::PromoteFile(mirrorTemp, mirror);
    if (!promoted) {
      store.lastError = "vc promote failed";
      return false;
    }
    // A rename between two names of one file does nothing: a temporary
    // name still standing is such a second name of the new copy.
    if (linked && platform::Lstat(mirrorTemp).kind != platform::FileKind::None) platform::RemoveFile(mirrorTemp);
    steps.OnFailure([mirror] { platform::RemoveFile(mirror); });
  }
  if (!verb.empty()) {
    lines += FormatHistoryLine(file.name, verb, AuthorText(file.author()), file.versionNumber, file.dateTime(),
                               BytesDigest(bytes));
  }
  if (!lines.empty() && !AppendHistoryLines(store, file.name, lines)) {
    store.lastError = "history line not written for '" + file.name + "'";
    return false;
  }
  steps.Commit();
  for (const std::string& copy : archived) NoteArchived(copy);
  if (seeded != nullptr) {
    seeded->uncopied = false;
    RememberArchivedCopy(*seeded, archived.front());
  }
  // The copy archived last held the newest version before this one.
  const bool copiedOver = !archived.empty() && !(seeded != nullptr && archived.size() == 1);
  for (std::size_t i = file.history.size() - 1; copiedOver && i-- > 0;) {
    if (file.history[i].tombstone) continue;
    if (&file.history[i] != seeded) RememberArchivedCopy(file.history[i], archived.back());
    break;
  }
  FitHistoryRam(store, file);
  return true;
}
