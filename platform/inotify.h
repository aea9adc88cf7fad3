// Change notifications for a whole folder tree, over inotify: one watch per
// folder, added as folders appear. Each notification names what changed: a
// store's watcher looks at those paths only, and walks the whole tree only
// when the notifications can no longer be trusted (the kernel's queue
// overflowed, a folder's watch was lost or could not be added, a folder was
// renamed and the watches' paths went stale), watching it afresh then.
//
// Folders whose names begin with "." and symbolic links are never watched:
// the store's walks never enter them either.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace platform {

// What one wait saw.
struct TreeChanges {
  bool changed = false;  // at least one notification arrived
  // Notifications may have been missed or the watch set is incomplete: walk
  // the whole tree and call WatchTree again. `paths` and `folders` are then
  // incomplete and may be ignored.
  bool rescan = false;
  // Relative to the watched root, "/" between components, each at most once
  // per wait (a later wait may name a path again): entries created, changed,
  // deleted or moved (files, links, pipes) ...
  std::vector<std::string> paths;
  // ... and folders created or deleted, whose whole subtree is to be looked
  // at (a new folder may hold files made before its watch was added).
  std::vector<std::string> folders;
  bool woken = false;    // Wake was called (the owner asked the waiter to end)
  bool failed = false;   // the wait itself failed; nothing was read
};

// One inotify instance and one wake-up descriptor, both close-on-exec. Only
// the thread that waits calls WatchTree, Wait and Pause; any thread may call
// Wake and Told while it waits. The object must outlive every such call.
class FolderChanges {
 public:
  // A new instance; null when the kernel refuses one (no descriptors, limit
  // of instances reached).
  static std::unique_ptr<FolderChanges> Open();
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // How far a watch reaches: the whole tree below the root (a store's
  // watcher), or the root folder alone (a single-file watch, whose folder
  // may be as large as a home folder).
  enum class Reach { Tree, FolderOnly };

  // Watches the root and, with Reach::Tree, every visible folder below it;
  // called again after a rescan it adds what is missing and drops watches of
  // folders that are no longer in the tree. False when the root itself cannot
  // be watched. A folder below it that cannot be watched (the user's watch
  // limit reached, no access) stays unwatched: changes there are found by the
  // watcher's quiet passes only.
  bool WatchTree(const std::string& root, Reach reach = Reach::Tree);

  // The same watch set, filled by a walk of the tree that is made anyway
  // instead of a walk of its own: BeginWalkedTree, then AddWalkedFolder for
  // the root and every folder the walk enters, each right before the walk
  // lists it (a change after that is notified, one before it is in the
  // listing), then EndWalkedTree, which drops watches of folders the walk
  // did not meet and returns whether the root was watched. Only
  // AddWalkedFolder may be called from several threads at once.
  void BeginWalkedTree(const std::string& root);
  void AddWalkedFolder(const std::string& folder);
  bool EndWalkedTree();

  // Waits up to timeoutMs for notifications and drains every one that is
  // pending, adding watches for folders that appeared meanwhile, together
  // with what Told drained since the last Wait. Past kMaxNamedPaths named
  // paths in one wait, the names are dropped and `rescan` set: one walk then
  // costs less than looking at each.
  //
  // The waiter works in rounds: a Wait with a time-out above zero begins a
  // new one, and what the Waits of the round before returned counts as dealt
  // with (looked at, settled and taken in by the waiter).
  TreeChanges Wait(int timeoutMs);
  static constexpr std::size_t kMaxNamedPaths = 200000;

  // For another thread that must see what was done before it asked (a
  // command about to read what the waiter keeps): drains what the kernel
  // holds and returns everything told and not yet dealt with, which is what
  // the Waits of the current round returned (the waiter may be settling or
  // taking it in right now) and what Told drained since the last Wait. The
  // waiter's share stays its own: its next Wait returns what Told drained,
  // a rescan included. Waits while the waiter watches the tree afresh.
  TreeChanges Told();

  // Sleeps up to ms without reading notifications; false when woken.
  bool Pause(int ms);

  // Makes the current or next Wait or Pause return at once with woken set.
  // Safe from any thread.
  void Wake();

 private:
  FolderChanges(int inotifyFd, int wakeFd);
  // Adds a watch on the folder and, recursively, its visible subfolders.
  // False when the folder itself could not be watched.
  bool WatchFolder(const std::string& folder, std::uint64_t generation);
  // Drops the watches of folders the run `generation` did not meet.
  void DropOlderThan(std::uint64_t generation);
  // Reads every pending notification into `seen`; `named` holds what `seen`
  // names already. Under readLock_.
  void Drain(TreeChanges& seen, std::unordered_set<std::string>& named);
  // Adds a watched folder's entry to the named paths (or folders) once.
  void Name(TreeChanges& seen, std::unordered_set<std::string>& named, const std::string& folder,
            const std::string& name, bool isFolder);

  int inotifyFd_;
  int wakeFd_;
  // root_ and generation_ change only in WatchTree and BeginWalkedTree, never
  // while a walk's threads call AddWalkedFolder (which reads them unlocked).
  std::string root_;
  Reach reach_ = Reach::Tree;
  struct Watched {
    std::string folder;
    std::uint64_t generation;  // the WatchTree run that last saw the folder
  };
  // Guards the watch set, reading the notifications and the two lists
  // below: held by Wait and Told while they read, and by WatchTree and the
  // walked tree's Begin and End while they change the watch set.
  std::mutex readLock_;
  std::unordered_map<int, Watched> folders_;  // watch descriptor -> folder
  std::uint64_t generation_ = 0;
  // What the Waits of the current round returned, and what Told drained
  // that no Wait returned yet; each with the names it holds ("f" or "d"
  // before the path).
  TreeChanges round_;
  std::unordered_set<std::string> roundNamed_;
  TreeChanges toldOnly_;
  std::unordered_set<std::string> toldNamed_;
  // Guards what a walk's threads add (AddWalkedFolder).
  std::mutex walkLock_;
  std::vector<std::pair<int, std::string>> walked_;  // watch descriptor, folder: entered by EndWalkedTree
  bool rootWalked_ = false;  // the walk watched the root
};

}  // namespace platform
