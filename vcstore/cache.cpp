#include "vcstore/cache.h"

#include "platform/safe_open.h"
#include "support/environment.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "vcstore/store.h"

namespace {

std::uint64_t FreeMemory(const VcStore& store) {
  return store.availableMemory ? store.availableMemory() : AvailablePhysicalMemory();
}

}  // namespace

void TouchLru(VcStore& store, const std::string& path) {
  if (!store.policy.cachewt) return;
  store.lruStamps[path] = ++store.lruCounter;
}

void EnforceRamBudget(VcStore& store, const std::string& keepPath) {
  if (!store.policy.cachewt) return;
  std::uint64_t available = FreeMemory(store);
  // A failed reading (0) never starts an eviction.
  if (available == 0 || available >= kCacheLowWatermark) return;
  for (;;) {
    // A linear scan per eviction; on equal stamps the first one met wins.
    auto victim = store.lruStamps.end();
    for (auto it = store.lruStamps.begin(); it != store.lruStamps.end(); ++it) {
      if (it->first == keepPath || store.lockTable.count(it->first) != 0) continue;
      if (victim == store.lruStamps.end() || it->second < victim->second) victim = it;
    }
    if (victim == store.lruStamps.end()) return;
    store.pathIndex.Take(victim->first);
    store.NoteFilesChanged();
    store.lruStamps.erase(victim);
    available = FreeMemory(store);
    if (available == 0 || available >= kCacheHighWatermark) return;
  }
}

mrw::iFileSystemObj* ReloadFromDisk(VcStore& store, const std::string& path) {
  if (!store.policy.cachewt) return nullptr;
  // Keys keep "/" between components, as everywhere in the store.
  const std::string& key = path;
  if (key.find("..") != std::string::npos) return nullptr;
  if (mrw::iFileSystemObj* found = store.pathIndex.Find(key)) {
    TouchLru(store, key);
    EnforceRamBudget(store, key);
    return found;
  }
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return nullptr;
  // Only a regular file, reached without following any link below the root
  // and opened without waiting: a link out of the root, a FIFO or a device
  // never joins the cache, and nothing here blocks under the store lock.
  if (!IsSafeRelativePath(key)) return nullptr;
  // Nor the machine's live state: a pseudo file system mounted on the file
  // or above it (one read of the mount table, for a file not yet cached).
  if (LiveEntries(root).Covers(key)) return nullptr;
  std::string bytes;
  if (platform::ReadRegularUnder(root, key, bytes) != platform::RegularRead::Ok) return nullptr;
  auto file = std::make_unique<mrw::File>();
  file->name = key;
  file->workingBytes = std::move(bytes);
  const VersionStamp stamp = StampFile(store);
  file->versionNumber = 1;
  file->history.push_back(VersionRecord{1, stamp.author, stamp.dateTime, file->workingBytes, false});
  mrw::iFileSystemObj* node = store.pathIndex.Put(std::move(file));
  store.NoteFilesChanged();
  TouchLru(store, key);
  EnforceRamBudget(store, key);
  return node;
}
