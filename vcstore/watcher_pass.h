// The watcher thread's own ways into the store (watcher_pass.cpp).
//
// Every pass does its disk work (walks, status calls, reads) without the
// store lock and takes the lock only to weigh what it found against RAM and
// to record versions, a few milliseconds at a time and never past the file
// being recorded while a command waits for the lock (VcStore::lockWaiters),
// so that commands on the store keep answering while a large change is
// folded in. What a command
// changed between the look and the record is looked at again (the path
// joins `watcherMemory.recheck`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/live_state.h"

class VcStore;
namespace platform {
struct TreeChanges;
}

// WatcherPass for the watcher thread: while another thread holds the store
// lock it waits, but gives the pass up as soon as the watcher is asked to
// end, so a thread that stops the watcher while holding the lock (a policy
// change inside a caller's hold) never waits for this thread forever.
void WatcherThreadPass(VcStore& store, bool fullComparison);

// Looks only at what change notifications named: `paths` (files, or
// anything standing where a file was) and `folders` (their whole subtree,
// and what the store holds below them), relative to the root. The paths in
// `watcherMemory.recheck` are looked at too. On the watcher thread.
void WatcherPathsPass(VcStore& store, const std::vector<std::string>& paths, const std::vector<std::string>& folders);

// On a command's thread (TakeInToldChanges, watcher.h): the changes the
// watcher was told of are looked at as WatcherPathsPass looks at them, or
// the whole tree is walked when they call for a rescan, beside the watcher's
// own passes (what both take in is recorded once: each record weighs the
// path again under the lock). Leaves the mark of a running pass to the
// watcher's thread.
void FoldInToldChanges(VcStore& store, const platform::TreeChanges& told);

// The slow safety sweep, for changes no notification told (a write through
// another mount, a lost event): the tree is walked a few folders at a time,
// about `budget` files per step, and each file found is looked at as a
// named one (its status decides whether it is read). When the walk is done,
// files of the store it did not meet are looked at as well. A new round
// starts no sooner than WatchTiming::sweepMs after the last one started.
struct SafetySweep {
  bool running = false;
  std::int64_t startedMs = 0;           // steady clock of the round's start; 0 = never
  std::vector<std::string> folders;     // still to list, relative
  std::vector<std::string> met;         // files the round met
  std::vector<std::string> unlisted;    // folders that could not be listed
  LiveEntries live;                     // the root's when the round began: never read nor entered
  std::uint64_t storeFiles = 1;         // the store's size when the round began
};
// One step of the sweep; starts a round when one is due. On the watcher
// thread, between notifications.
void WatcherSweepStep(VcStore& store, SafetySweep& sweep);

// For a command about to look a path up: a change made outside to that one
// file that no pass has taken in yet (its status differs from the one taken
// before its last read, or it changed too soon after that read to tell)
// becomes its version now, as a pass would record it, so the command reads
// what was written before it was typed. A file the store does not hold yet,
// and its policy admits, becomes version 1; a live file that is gone (or
// replaced by a folder, link or pipe) is recorded deleted, so the command
// sees the delete too. One status call when nothing changed. Only where this process
// watches the store's root. Takes the store lock (recursive: the caller may
// hold it).
void TakeInPendingChange(VcStore& store, const std::string& path);

// Takes the store lock for the watcher thread: true with the lock held, or
// false without it as soon as the watcher is asked to end while another
// thread holds the lock.
bool HoldStoreUnlessStopped(VcStore& store);
