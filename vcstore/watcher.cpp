// Starting and stopping a store's watcher, its thread, and the lock file that
// makes it the one watcher of its root on the machine. The pass itself is in
// watcher_pass.cpp.
#include "vcstore/watcher.h"

#include <cinttypes>
#include <cstdio>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/inotify.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/data_root_claim.h"
#include "vcstore/store.h"
#include "vcstore/tree_scan.h"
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
  store.watchMode.store(WatchMode::Off);
  store.running.store(false);
}

// Sleeps about ms in short slices; false as soon as the watcher is asked to
// end. Used where no notification descriptor can wake the thread.
bool SleepWhileRunning(const VcStore& store, int ms) {
  for (int slept = 0; slept < ms; slept += 50) {
    if (!store.running.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return store.running.load();
}

// A follower retries the root's lock about once a second and takes the
// root over when its owner let go of it (ended, or its process died): the
// lock becomes this thread's, a full pass takes in what changed meanwhile.
// False when the watcher was asked to end first.
bool WaitToOwnTheRoot(VcStore& store, const std::string& root, const WatchTiming& timing) {
  while (SleepWhileRunning(store, timing.waitMs * timing.quietWaits)) {
    // Never while a resident of another process owns the data root: the
    // root's outside edits are that resident's to record.
    if (!DataRootWriteRefusal().empty()) continue;
    platform::FileLock lock = AcquireWatchLock(root);
    if (!lock.Held()) continue;
    store.watchLock = std::move(lock);
    WatcherThreadPass(store, true);
    return true;
  }
  return false;
}

// Watches the owned root until the watcher is asked to end (false) or a
// resident of another process takes the data root (true: the caller lets
// go of the root and follows). `changes` is null, or `rootWatched` false,
// when change notifications cannot be had: the thread then walks the tree
// on timed passes, about once a second, rather than leaving the root
// unwatched. With notifications, a pass looks only at the paths they name;
// the whole tree is walked again only when they can no longer be trusted
// (an overflow, a lost watch, a renamed folder), and the slow safety sweep
// goes through it a few folders a second.
bool WatchOwnedRoot(VcStore& store, platform::FolderChanges* changes, bool rootWatched, const WatchTiming& timing) {
  const std::string root = store.GetDiskRoot();
  store.watchMode.store(rootWatched ? WatchMode::Events : WatchMode::TimedPasses);
  bool watchSetStale = !rootWatched;  // the tree's watches need renewing before they can be trusted
  SafetySweep sweep;
  sweep.startedMs = SteadyClockMs();  // the start-up walk was the first round
  const std::int64_t tickMs = std::int64_t{timing.waitMs} * timing.quietWaits;
  std::int64_t lastTickMs = SteadyClockMs();
  while (store.running.load()) {
    if (changes == nullptr) {
      if (!SleepWhileRunning(store, static_cast<int>(tickMs))) break;
      if (!DataRootWriteRefusal().empty()) return true;
      WatcherThreadPass(store, false);
      continue;
    }
    platform::TreeChanges seen = changes->Wait(timing.waitMs);
    if (!store.running.load() || seen.woken) continue;
    if (seen.changed) {
      if (!changes->Pause(timing.settleMs)) continue;  // woken: the loop ends
      // Writes of the settling time are drained now so they do not cause
      // a second pass of their own.
      platform::TreeChanges later = changes->Wait(0);
      if (seen.rescan || later.rescan) watchSetStale = true;
      if (watchSetStale) {
        // Notifications were lost or the watches no longer match the
        // tree: watch it afresh and walk it whole.
        watchSetStale = !changes->WatchTree(root);
        store.watchMode.store(watchSetStale ? WatchMode::TimedPasses : WatchMode::Events);
        WatcherThreadPass(store, false);
      } else {
        seen.paths.insert(seen.paths.end(), later.paths.begin(), later.paths.end());
        seen.folders.insert(seen.folders.end(), later.folders.begin(), later.folders.end());
        WatcherPathsPass(store, seen.paths, seen.folders);
      }
    }
    const std::int64_t now = SteadyClockMs();
    if (now - lastTickMs < tickMs) continue;
    lastTickMs = now;
    // A resident took the data root: its own store of this root watches it.
    if (!DataRootWriteRefusal().empty()) return true;
    if (watchSetStale) {
      // The root may be back; until it is watched, the tree is walked.
      watchSetStale = !changes->WatchTree(root);
      store.watchMode.store(watchSetStale ? WatchMode::TimedPasses : WatchMode::Events);
      WatcherThreadPass(store, false);
      continue;
    }
    WatcherPathsPass(store, {}, {});  // what could not be recorded, or changed while it was
    WatcherSweepStep(store, sweep);
  }
  return false;
}

// The thread body: follows until it owns the root, then watches it, and
// follows again whenever a resident of another process takes the data
// root. Whatever ends it, the lock file is let go.
void DirectoryWatcherThread(VcStore& store, platform::FolderChanges* changes, bool rootWatched, bool follower,
                            WatchTiming timing) {
  watchedHere = &store;
  const std::string root = store.GetDiskRoot();
  try {
    for (;;) {
      if (follower) {
        store.watchMode.store(WatchMode::Follower);
        if (!WaitToOwnTheRoot(store, root, timing)) break;
        rootWatched = changes != nullptr && changes->WatchTree(root);
      }
      if (!WatchOwnedRoot(store, changes, rootWatched, timing)) break;
      store.watchLock.Release();
      follower = true;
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
  store.watchedBeforeLoad = false;
}

// Starts the thread with the watch set up; false with the reason in
// `lastError` when the store only follows or no thread could be had.
bool StartThread(VcStore& store, bool rootWatched, bool follower) {
  store.watchMode.store(follower ? WatchMode::Follower : rootWatched ? WatchMode::Events : WatchMode::TimedPasses);
  store.running.store(true);
  try {
    store.watcherThread = std::thread(DirectoryWatcherThread, std::ref(store), store.changes.get(), rootWatched,
                                      follower, store.watchTiming);
  } catch (const std::exception& failure) {
    EndWatching(store);
    store.changes.reset();
    store.lastError = failure.what();
    return false;
  }
  if (follower) {
    store.lastError = "watcher owned by another Marrowin process — read-only follower";
    return false;
  }
  return true;
}

}  // namespace

void WatchBeforeLoad(VcStore& store) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  if (store.running.load() || watchedHere == &store) return;
  JoinEndedThread(store);
  // A cache-only store loads nothing: its first pass is the watcher's own.
  if (!store.policy.watch || store.policy.cachewt) return;
  const std::string root = store.GetDiskRoot();
  if (root.empty() || !DataRootWriteRefusal().empty()) return;
  if (!store.watchLock.Held()) {
    bool ownedByAnother = false;
    platform::FileLock lock = AcquireWatchLock(root, &ownedByAnother);
    // A follower, or no lock to be had: StartWatcher decides again after
    // the load (and says why).
    if (!lock.Held()) return;
    store.watchLock = std::move(lock);
  }
  // The load's walk adds the watches, folder by folder (WatchSetForTheWalk).
  store.changes = platform::FolderChanges::Open();
  store.watchedBeforeLoad = store.changes != nullptr;  // else watched after the load; the lock stays taken
}

platform::FolderChanges* WatchSetForTheWalk(VcStore& store) {
  return store.watchedBeforeLoad ? store.changes.get() : nullptr;
}

void WalkEnded(VcStore& store, bool rootWatched) {
  if (rootWatched || !store.watchedBeforeLoad) return;
  // Watched after the load, or on timed passes; the lock stays taken.
  store.changes.reset();
  store.watchedBeforeLoad = false;
}

bool StartWatcher(VcStore& store) {
  std::lock_guard<std::recursive_mutex> hold(store.lock);
  if (store.running.load()) return !store.follower;
  if (watchedHere == &store) return false;  // a hook body of this store's own (ending) watcher
  if (store.watchedBeforeLoad && store.changes && store.policy.watch && !store.GetDiskRoot().empty()) {
    // Every change since the load walked the tree is named by a
    // notification, and the load met everything before: no pass.
    store.watchedBeforeLoad = false;
    store.follower = false;
    return StartThread(store, true, false);
  }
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
  // While a resident of another process owns the data root, this store
  // only follows: outside edits are that resident's to record.
  bool follower = !DataRootWriteRefusal().empty();
  if (!follower && !store.watchLock.Held()) {
    bool ownedByAnother = false;
    platform::FileLock lock = AcquireWatchLock(root, &ownedByAnother);
    // A lock that cannot be had at all (no lock folder, a link or another
    // account's file at its name): no watching, as two watchers of one
    // root would record every outside edit twice.
    if (!lock.Held() && !ownedByAnother) {
      store.lastError = "cannot watch " + root + ": " + lock.Reason();
      return false;
    }
    follower = ownedByAnother;
    if (!follower) store.watchLock = std::move(lock);
  }
  store.follower = follower;
  // Without notifications (the instance limit reached) the store still
  // watches, on timed passes.
  store.changes = platform::FolderChanges::Open();
  // Watching begins before the first pass, so that no change made after
  // that pass waits for a quiet one.
  const bool rootWatched = !follower && store.changes && store.changes->WatchTree(root);
  if (!follower) WatcherPass(store);
  return StartThread(store, rootWatched, follower);
}

void TakeInToldChanges(VcStore& store) {
  if (store.watchMode.load() != WatchMode::Events || watchedHere == &store) return;
  platform::TreeChanges told;
  {
    // The notifier lives while the thread runs; it is replaced or dropped
    // only under the lock, after the thread was joined.
    std::lock_guard<std::recursive_mutex> hold(store.lock);
    if (!store.running.load() || store.follower || !store.changes) return;
    told = store.changes->Told();
  }
  FoldInToldChanges(store, told);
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
