// Starting and stopping a store's watcher, its thread, and the lock file that
// makes it the one watcher of its root on the machine. The pass itself is in
// watcher_pass.cpp.
#include "vcstore/watcher.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "platform/inotify.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/store.h"
#include "vcstore/watcher_pass.h"

std::uint64_t WatchLockHash(const std::string& bytes) {
  std::uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string WatchLockName(const std::string& root) {
  // One folder, one name: every spelling of the root (relative, through a
  // link, with "//" or "..") gives the same key. Letter case is part of a
  // name here, so the hash is taken of the bytes as they are; only the
  // readable part is lower-cased.
  const std::string key = StripTrailingSeparators(CanonicalPathKey(root));
  std::string label;
  for (char c : ToLowerCopy(BaseName(key))) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum) continue;
    label += c;
    if (label.size() == 24) break;
  }
  char hash[24];
  std::snprintf(hash, sizeof hash, "_%016" PRIx64, WatchLockHash(key));
  return label + hash;
}

platform::FileLock AcquireWatchLock(const std::string& root, bool* ownedByAnother) {
  if (ownedByAnother != nullptr) *ownedByAnother = false;
  const std::string folder = DataConfigDir() + "/.watchlocks";
  MakeDirectories(folder);  // a failure shows as a lock that cannot be opened
  platform::FileLock lock =
      platform::FileLock::Acquire(folder + "/" + WatchLockName(root) + ".lock", platform::LockWait::Try);
  if (ownedByAnother != nullptr) *ownedByAnother = lock.Busy();
  return lock;
}

namespace {

// The store whose watcher runs on this thread, so that a hook body of a pass
// that stops or restarts that watcher is recognised without touching the
// thread handle another thread may be changing.
thread_local const VcStore* watchedHere = nullptr;

// Lets go of the root's lock file, then marks the watcher ended. Start and
// stop touch the lock only after joining this thread, so the thread takes
// no lock for it (and must not: they join it while holding the store lock).
void EndWatching(VcStore& store) {
  store.watchLock.Release();
  store.running.store(false);
}

// The thread body; `rootWatched` tells whether the start could watch the
// root (the thread ends at once when it could not). Notifications are never
// decoded: they only say when to compare. Whatever ends the loop, the lock
// file is let go.
void DirectoryWatcherThread(VcStore& store, platform::FolderChanges& changes, bool rootWatched, WatchTiming timing) {
  watchedHere = &store;
  const std::string root = store.GetDiskRoot();
  if (!rootWatched) {
    EndWatching(store);
    return;
  }
  try {
    bool watchSetStale = false;  // the tree's watches need renewing before they can be trusted
    int quiet = 0;
    while (store.running.load()) {
      const platform::TreeChanges seen = changes.Wait(timing.waitMs);
      if (!store.running.load() || seen.woken) continue;
      if (seen.changed) {
        if (!changes.Pause(timing.settleMs)) continue;  // woken: the loop ends
        // Writes of the settling time are drained now so they do not cause
        // a second pass of their own.
        const platform::TreeChanges later = changes.Wait(0);
        watchSetStale = watchSetStale || seen.rescan || later.rescan;
        bool full = false;
        if (watchSetStale) {
          // Notifications were lost or the watches no longer match the
          // tree: watch it afresh and compare every byte.
          watchSetStale = !changes.WatchTree(root);
          full = true;
        }
        WatcherThreadPass(store, full);
        quiet = 0;
      } else if (++quiet >= timing.quietWaits) {
        if (watchSetStale) watchSetStale = !changes.WatchTree(root);  // the root may be back
        WatcherThreadPass(store, false);
        quiet = 0;
      }
    }
  } catch (const std::exception& failure) {
    // Out of memory in a pass: the watcher ends rather than the process,
    // and the root is free for another watcher.
    if (HoldStoreUnlessStopped(store)) {
      store.lastError = std::string("watcher ended: ") + failure.what();
      store.lock.unlock();
    }
  }
  EndWatching(store);
}

// Joins a thread that has ended or is asked to end (the running flag is
// clear). Safe under the store lock: the thread never blocks on that lock
// (its passes give up waiting for it once the flag is clear).
void JoinEndedThread(VcStore& store) {
  if (store.changes) store.changes->Wake();
  if (store.watcherThread.joinable()) store.watcherThread.join();
  store.changes.reset();
}

}  // namespace

bool StartWatcher(VcStore& store) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  if (store.running.load()) return true;
  if (watchedHere == &store) return false;  // a hook body of this store's own (ending) watcher
  JoinEndedThread(store);
  if (!store.policy.watch) {
    store.lastError = "oob watch is off by policy (watch=off)";
    return false;
  }
  const std::string root = store.GetDiskRoot();
  if (root.empty()) {
    store.lastError = "no disk root to watch";
    return false;
  }
  if (!store.watchLock.Held()) {
    bool ownedByAnother = false;
    platform::FileLock lock = AcquireWatchLock(root, &ownedByAnother);
    if (ownedByAnother) {
      store.follower = true;
      store.lastError = "watcher owned by another Marrowin process — read-only follower";
      return false;
    }
    // Any other failure (no lock folder, no lock file): watch without it.
    store.watchLock = std::move(lock);
    store.follower = false;
  }
  store.changes = platform::FolderChanges::Open();
  if (!store.changes) {
    store.watchLock.Release();
    store.lastError = "watcher could not open change notifications";
    return false;
  }
  // Watching begins before the first pass, so that no change made after
  // that pass waits for a quiet one.
  const bool rootWatched = store.changes->WatchTree(root);
  WatcherPass(store);
  store.running.store(true);
  try {
    store.watcherThread = std::thread(DirectoryWatcherThread, std::ref(store), std::ref(*store.changes),
                                      rootWatched, store.watchTiming);
  } catch (const std::exception& failure) {
    EndWatching(store);
    store.changes.reset();
    store.lastError = failure.what();
    return false;
  }
  return true;
}

void StopWatcher(VcStore& store) {
  store.running.store(false);
  // A hook body of the watcher's own pass: the thread ends after this pass
  // and lets go of the lock itself.
  if (watchedHere == &store) return;
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  JoinEndedThread(store);
  store.watchLock.Release();
  store.follower = false;
}
