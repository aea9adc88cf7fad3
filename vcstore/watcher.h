// The directory watcher: folds edits made outside the system back into a
// store as versions by "external". A thread waits for change notifications on
// the store's root; each burst of them (after 150 ms of settling) triggers a
// pass over the paths they name, which compares those with the store's path
// index: new files, changed bytes, files that reappear after a delete and
// deleted files become versions, the prior bytes are archived and the mirror
// copy refreshed. The whole tree is walked at start, when notifications were
// lost (an overflow, a lost watch) or a folder was renamed, and by a slow
// safety sweep spread over ten minutes; a watcher at rest costs nothing.
//
// One watcher per root on the machine: the store that holds the root's lock
// file (flock) watches it; any other store of that root, in this process or
// another, becomes a read-only follower whose thread retries the lock about
// once a second and takes the root over when its owner ends or dies. The
// lock is let go whenever the watcher ends, for whatever reason.
//
// A store never runs unwatched in silence: when change notifications cannot
// be had (the inotify instance or watch limit reached), its thread compares
// on timed passes, and `watchMode` says so.
#pragma once

#include <cstdint>
#include <string>

#include "platform/named_lock.h"

class VcStore;
namespace platform {
class FolderChanges;
}

// Starts watching the store's root: takes the root's lock file, runs one pass
// on this thread (none after WatchBeforeLoad), starts the thread. True when
// the watcher runs as the root's owner (also when it ran already). False with
// the reason in `lastError`: watch off by policy, no disk root, the root
// watched by another store ("watcher owned by another Marrowin process —
// read-only follower"; the thread then waits to take over), or the thread
// could not be started.
// Call it without holding the store's lock.
bool StartWatcher(VcStore& store);

// For a store about to be loaded, the first step of StartWatcher taken before
// the load walks the tree: the root's lock taken and a watch instance opened,
// whose folders the load's walk watches as it lists them, so that every
// change made from then on is named by a notification, and the load itself
// serves as the watcher's first pass (the StartWatcher after the load then
// runs none and starts the thread). Nothing is prepared when the store would
// only follow, does not watch, caches only, or its root cannot be watched
// yet (the load makes a missing root): StartWatcher then does all of its
// work after the load, pass included. Call it right before the load walks
// the tree (LoadEnrolledDirectory's beforeWalk), with no other change to the
// store between it and the load.
void WatchBeforeLoad(VcStore& store);

// The watch set that the load's walk fills after WatchBeforeLoad (each folder
// watched right before it is listed), or null when the store is not watched
// that way; WalkEnded then says whether the root itself was watched (when
// not, StartWatcher does its whole work after the load). Both with the store
// lock held, on the loading thread.
platform::FolderChanges* WatchSetForTheWalk(VcStore& store);
void WalkEnded(VcStore& store, bool rootWatched);

// One comparison of the whole tree on disk with RAM. A file whose status
// (size, modification and change time, inode) is unchanged since it was last
// read, and which was not modified within two seconds of that read, is not
// read again unless `fullComparison` is set. The walk and the reads run
// without the store lock; it is taken briefly to weigh and record.
void WatcherPass(VcStore& store, bool fullComparison = false);

// For a command about to read the store (a listing, a search, a file's
// history): what this process's watcher of the store was already told
// (notifications the kernel holds for the root, and those the watcher
// drained and is still settling or taking in) is taken in now, on the
// caller's thread, so the command sees what was done on disk before it was
// typed: a file deleted, renamed or made outside. Costs one look at the
// notification queue when nothing is pending. Only while notifications drive
// the watcher (WatchMode::Events); never from the watcher's own thread (a
// hook body of its pass). Call it without holding the store's lock or
// inside a hold of it (the lock is recursive); the watcher's passes hand
// the lock over meanwhile.
void TakeInToldChanges(VcStore& store);

// The name of the root's lock file without ".lock": the last component of the
// root's canonical absolute path (letters and digits only, lower-cased, at
// most 24), "_" and WatchLockHash of that path in 16 lower-case hex digits.
std::string WatchLockName(const std::string& root);
// FNV-1a over the bytes with the basis 0x14650FB0739D0383.
std::uint64_t WatchLockHash(const std::string& bytes);

// Opens and locks the root's lock file in DataConfigDir()/.watchlocks without
// waiting. Not held on failure; `ownedByAnother` is set when the failure is
// only that another holder has it.
platform::FileLock AcquireWatchLock(const std::string& root, bool* ownedByAnother = nullptr);
