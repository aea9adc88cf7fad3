// One watcher pass: the whole visible tree on disk compared with the store's
// path index, under the store's lock. Changes found become versions by
// "external": new files, changed bytes, files that reappear after a delete,
// and deleted files (tombstones).
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/event_hooks.h"
#include "support/paths.h"
#include "vcstore/history.h"
#include "vcstore/mirror.h"
#include "vcstore/shares.h"
#include "vcstore/store.h"
#include "vcstore/tree_scan.h"
#include "vcstore/versioning.h"
#include "vcstore/watcher.h"
#include "vcstore/watcher_pass.h"

namespace {

constexpr const char* kExternal = "external";

void AppendExternalRecord(mrw::File& file, std::uint32_t version, bool tombstone) {
  StampExternal(file);
  file.versionNumber = version;
  file.history.push_back(
      VersionRecord{version, file.author, file.dateTime, tombstone ? std::string() : file.workingBytes, tombstone});
}

bool Exists(const std::string& path) { return platform::Lstat(path).kind != platform::FileKind::None; }

// Moves what stands at `from` into the archive folder as its next version.
// Call under the mirror lock.
bool ArchiveByRename(const std::string& from, const std::string& archiveDir, const std::string& fileName) {
  return !archiveDir.empty() && MakeDirectories(archiveDir) &&
         platform::RenamePath(from, NextArchivePath(archiveDir, fileName)).ok() &&
         platform::SyncDirectory(archiveDir).ok();
}

// A file found on disk that the store did not hold: version 1. Its mirror
// copy is written whole; a copy already standing there (a file the store
// once held and dropped when the policy refused it) is archived first, so its
// bytes are not lost.
void TakeInNewFile(VcStore& store, const std::string& path, std::string bytes) {
  auto node = std::make_unique<mrw::File>();
  mrw::File& file = *node;
  file.name = path;
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(file, 1, false);
  FireVersionHook(kExternal, path, 0, 1);
  AppendHistoryLine(store, path, "create", kExternal, 1);
  store.pathIndex[path] = std::move(node);

  const std::string mirror = MirrorPathFor(store, path);
  if (mirror.empty()) return;
  const std::string folder = ParentPath(mirror);
  if (!folder.empty() && !MakeDirectories(folder)) return;
  platform::FileLock held = LockMirror(store);
  if (Exists(mirror)) {
    std::string standing;
    if (ReadFileBytes(mirror, standing) && standing == file.workingBytes) return;
    if (!ArchiveByRename(mirror, ArchiveDirFor(store, path), BaseName(path))) return;
  }
  WriteFileAtomic(mirror, file.workingBytes);
}

// A deleted file that is back on disk: a "restore" version. Its tombstone
// copy, the bytes it had before the delete, joins its archive chain and the
// mirror copy takes the bytes found, so a later load shows both.
void TakeBackRestoredFile(VcStore& store, mrw::File& file, std::string bytes) {
  const std::uint32_t tombstoneVersion = file.history.back().version;
  const std::uint32_t version = tombstoneVersion + 1;
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(file, version, false);
  FireVersionHook(kExternal, file.name, static_cast<std::int32_t>(tombstoneVersion), static_cast<std::int32_t>(version));
  AppendHistoryLine(store, file.name, "restore", kExternal, version);

  const std::string mirror = MirrorPathFor(store, file.name);
  if (mirror.empty()) return;
  const std::string tombstone = mirror + TombstoneSuffix;
  const std::string folder = ParentPath(mirror);
  if (!folder.empty() && !MakeDirectories(folder)) return;
  platform::FileLock held = LockMirror(store);
  if (Exists(tombstone)) {
    std::string last;
    if (ReadFileBytes(tombstone, last) && last == file.workingBytes && !Exists(mirror)) {
      platform::RenamePath(tombstone, mirror);
      return;
    }
    if (!ArchiveByRename(tombstone, ArchiveDirFor(store, file.name), BaseName(file.name))) return;
  }
  WriteFileAtomic(mirror, file.workingBytes);
}

// Changed bytes: the old working bytes archived, the mirror copy refreshed,
// then the new version. False, with the RAM file unchanged and the reason in
// `lastError`, when the archive or the mirror copy could not be written; the
// next pass tries again, without archiving the same old bytes a second time.
bool TakeInChange(VcStore& store, mrw::File& file, std::string bytes) {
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
      if (!WriteFileAtomic(NextArchivePath(archiveDir, BaseName(path)), file.workingBytes)) {
        store.lastError = "watch archive failed for '" + path + "' — keeping baseline, will retry";
        return false;
      }
      archived = true;
    }
    const std::string folder = ParentPath(mirror);
    if (!mirror.empty() && (folder.empty() || MakeDirectories(folder)) && !WriteFileAtomic(mirror, bytes)) {
      if (archived) archivedBefore[path] = file.versionNumber;
      store.lastError = "watch mirror refresh failed for '" + path + "' — keeping baseline, will retry";
      return false;
    }
  }
  archivedBefore.erase(path);
  const std::uint32_t version = NextVersionOf(file);
  file.workingBytes = std::move(bytes);
  AppendExternalRecord(file, version, false);
  FireVersionHook(kExternal, path, static_cast<std::int32_t>(version - 1), static_cast<std::int32_t>(version));
  AppendHistoryLine(store, path, "modify", kExternal, version);
  return true;
}

// What phase 1 found of one walked file.
enum class Look : std::uint8_t {
  Skip,        // refused by the policy, a folder node, or a status to trust
  Same,        // read: the bytes equal the RAM working bytes
  Different,   // read: new, back after a delete, or changed
  Unreadable,  // held open by someone, or gone since the walk
};

struct Looked {
  Look look = Look::Skip;
  bool liveMet = false;  // the path holds a live admitted file of the store
  std::int64_t readAtNs = 0;
  std::string bytes;     // for Different only
};

// Phase 1, read-only and run on several threads: reads a walked file when
// its status cannot be trusted (outside a full comparison, a live admitted
// file whose status equals the one before its last read is not read) and
// compares it with the store's file.
Looked LookAt(const VcStore& store, const std::string& root, const ScannedFile& scanned, bool fullComparison,
              std::int64_t doubtNs) {
  Looked seen;
  if (!PolicyAdmits(store.policy, scanned.path)) return seen;
  auto indexed = store.pathIndex.find(scanned.path);
  const mrw::File* file = nullptr;
  if (indexed != store.pathIndex.end()) {
    file = mrw::AsFile(indexed->second.get());
    if (file == nullptr) return seen;  // a folder node: nothing to compare
    seen.liveMet = !IsTombstoned(*file);
    if (seen.liveMet && !fullComparison) {
      auto lastRead = store.watcherMemory.seen.find(scanned.path);
      if (lastRead != store.watcherMemory.seen.end() && StatusShowsNoChange(lastRead->second, scanned, doubtNs)) {
        return seen;
      }
    }
  }
  seen.readAtNs = WallClockNs();
  if (!ReadFileBytes(JoinPath(root, scanned.path), seen.bytes)) {
    seen.look = Look::Unreadable;
  } else if (seen.liveMet && seen.bytes == file->workingBytes) {
    seen.look = Look::Same;
    seen.bytes.clear();
  } else {
    seen.look = Look::Different;
  }
  return seen;
}

// Phase 1, in walk order on the pass's thread: what a look found becomes a
// version, and what the watcher may trust next time is noted. True when the
// store now holds a live file there that it did not hold live before.
bool TakeIn(VcStore& store, const ScannedFile& scanned, Looked& seen) {
  const std::string& path = scanned.path;
  auto& trusted = store.watcherMemory.seen;
  if (seen.look == Look::Skip) return false;
  if (seen.look == Look::Unreadable) {
    trusted.erase(path);
    return false;  // the next pass looks again
  }
  bool matchesRam = true;
  bool becameLive = false;
  if (seen.look == Look::Different) {
    auto indexed = store.pathIndex.find(path);
    if (indexed == store.pathIndex.end()) {
      TakeInNewFile(store, path, std::move(seen.bytes));
      becameLive = true;
    } else if (mrw::File* file = mrw::AsFile(indexed->second.get()); IsTombstoned(*file)) {
      TakeBackRestoredFile(store, *file, std::move(seen.bytes));
      becameLive = true;
    } else {
      matchesRam = TakeInChange(store, *file, std::move(seen.bytes));
    }
  }
  if (matchesRam && scanned.statusKnown) {
    SeenOnDisk now = scanned.status;
    now.readAtNs = seen.readAtNs;
    trusted[path] = now;
  } else {
    trusted.erase(path);
  }
  return becameLive;
}

// The live admitted files of the store, counted on several threads.
std::size_t CountLiveAdmitted(const VcStore& store) {
  std::atomic<std::size_t> live{0};
  RunInShares(store.pathIndex.bucket_count(), 8192, [&](std::size_t begin, std::size_t end) {
    std::size_t mine = 0;
    for (std::size_t bucket = begin; bucket < end; ++bucket) {
      for (auto it = store.pathIndex.begin(bucket); it != store.pathIndex.end(bucket); ++it) {
        const mrw::File* file = mrw::AsFile(it->second.get());
        if (file != nullptr && !IsTombstoned(*file) && PolicyAdmits(store.policy, it->first)) ++mine;
      }
    }
    live += mine;
  });
  return live.load();
}

// Phase 2: admitted live files the walk did not meet are tombstoned, unless a
// replacement is being written (its ".tmp$" companion exists), the folder
// they lie in could not be listed, or something still stands at their path
// (a name the walk never lists): a file that exists is never moved out of
// the working tree.
void TombstoneVanished(VcStore& store, const std::string& root, const TreeScan& scan) {
  if (InUnlistedFolder(scan, std::string())) return;  // the root itself: nothing is known to be gone
  std::unordered_set<std::string_view> walked;
  walked.reserve(scan.files.size());
  for (const ScannedFile& scanned : scan.files) walked.insert(scanned.path);
  std::vector<mrw::File*> vanished;
  for (const auto& [path, node] : store.pathIndex) {
    if (walked.count(path) != 0) continue;
    mrw::File* file = mrw::AsFile(node.get());
    if (file == nullptr || IsTombstoned(*file) || !PolicyAdmits(store.policy, path) || InUnlistedFolder(scan, path)) {
      continue;
    }
    vanished.push_back(file);
  }
  for (mrw::File* file : vanished) {
    const std::string working = JoinPath(root, file->name);
    if (Exists(working + ".tmp$") || Exists(working)) continue;
    AppendExternalRecord(*file, NextVersionOf(*file), true);
    store.TombstoneOnDisk(file->name);
    store.watcherMemory.seen.erase(file->name);
    store.watcherMemory.archivedBeforeFailure.erase(file->name);
  }
}

// The pass; the caller holds the store lock.
void PassHoldingLock(VcStore& store, bool fullComparison) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return;
  store.syncState.store(1);
  WatcherMemory& memory = store.watcherMemory;
  const std::int64_t now = SteadyClockMs();
  if (memory.lastFullCompareMs == 0 || now - memory.lastFullCompareMs >= store.watchTiming.fullCompareMs) {
    fullComparison = true;
  }
  if (fullComparison) memory.lastFullCompareMs = now;
  const TreeScan scan = ScanVisibleTree(root);

  // Phase 1: the files are looked at (statuses weighed, reads, comparisons)
  // on several threads, which only read the store while this thread holds
  // its lock for them; what they found enters the store here, in walk order.
  const std::int64_t doubtNs = std::int64_t{store.watchTiming.statusDoubtMs} * 1000000;
  std::vector<Looked> looks(scan.files.size());
  RunInShares(scan.files.size(), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) looks[i] = LookAt(store, root, scan.files[i], fullComparison, doubtNs);
  });
  std::size_t met = 0;
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    met += looks[i].liveMet;
    met += TakeIn(store, scan.files[i], looks[i]);
  }
  looks.clear();

  // Phase 2, only when some live file of the store was not met: walked
  // paths are unique, so meeting as many live admitted files as the store
  // holds means meeting every one.
  if (met < CountLiveAdmitted(store)) TombstoneVanished(store, root, scan);
  store.syncState.store(0);
}

}  // namespace

void WatcherPass(VcStore& store, bool fullComparison) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  PassHoldingLock(store, fullComparison);
}

bool HoldStoreUnlessStopped(VcStore& store) {
  while (!store.lock.try_lock()) {
    if (!store.running.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void WatcherThreadPass(VcStore& store, bool fullComparison) {
  if (!HoldStoreUnlessStopped(store)) return;
  std::lock_guard<std::recursive_mutex> hold(store.lock, std::adopt_lock);
  PassHoldingLock(store, fullComparison);
}
