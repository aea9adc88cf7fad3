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
#include "support/paths.h"
#include "vcstore/mirror.h"
#include "vcstore/outside_edits.h"
#include "vcstore/shares.h"
#include "vcstore/store.h"
#include "vcstore/tree_scan.h"
#include "vcstore/versioning.h"
#include "vcstore/watcher.h"
#include "vcstore/watcher_pass.h"

namespace {

bool Exists(const std::string& path) { return platform::Lstat(path).kind != platform::FileKind::None; }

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
// version, and what the watcher may trust next time is noted.
void TakeIn(VcStore& store, const ScannedFile& scanned, Looked& seen) {
  const std::string& path = scanned.path;
  auto& trusted = store.watcherMemory.seen;
  if (seen.look == Look::Skip) return;
  if (seen.look == Look::Unreadable) {
    trusted.erase(path);
    return;  // the next pass looks again
  }
  bool matchesRam = true;
  if (seen.look == Look::Different) {
    auto indexed = store.pathIndex.find(path);
    if (indexed == store.pathIndex.end()) {
      RecordNewOutsideFile(store, path, std::move(seen.bytes));
    } else if (mrw::File* file = mrw::AsFile(indexed->second.get()); IsTombstoned(*file)) {
      RecordOutsideRestore(store, *file, std::move(seen.bytes));
    } else {
      matchesRam = RecordOutsideChange(store, *file, std::move(seen.bytes));
    }
  }
  if (matchesRam && scanned.statusKnown) {
    SeenOnDisk now = scanned.status;
    now.readAtNs = seen.readAtNs;
    trusted[path] = now;
  } else {
    trusted.erase(path);
  }
}

// Phase 2, run before the walked files are taken in: admitted live files the
// walk did not meet are tombstoned, unless a replacement is being written
// (its temporary companion exists), the folder they lie in could not be
// listed, or a regular file still stands at their path (a name the walk
// never lists): a file that exists is never moved out of the working tree.
// A folder, link or pipe standing where the file was counts as its delete,
// and going first lets a folder that replaced a file take the file's place
// in the mirror.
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
    if (Exists(TemporaryPathFor(working)) || platform::Lstat(working).kind == platform::FileKind::File) continue;
    RecordOutsideDelete(store, *file);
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
  TombstoneVanished(store, root, scan);

  // Phase 1: the files are looked at (statuses weighed, reads, comparisons)
  // on several threads, which only read the store while this thread holds
  // its lock for them; what they found enters the store here, in walk order.
  const std::int64_t doubtNs = std::int64_t{store.watchTiming.statusDoubtMs} * 1000000;
  std::vector<Looked> looks(scan.files.size());
  RunInShares(scan.files.size(), 8192, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) looks[i] = LookAt(store, root, scan.files[i], fullComparison, doubtNs);
  });
  for (std::size_t i = 0; i < scan.files.size(); ++i) TakeIn(store, scan.files[i], looks[i]);
  looks.clear();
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
