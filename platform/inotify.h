// Change notifications for a whole folder tree, over inotify: one watch per
// folder, added as folders appear. The watcher of a store never decodes what
// changed (every pass compares the whole tree); it only needs to know that
// something changed, and when the notifications can no longer be trusted (the
// kernel's queue overflowed, a folder's watch was lost or could not be added)
// so that it runs a full comparison and watches the tree afresh.
//
// Folders whose names begin with "." and symbolic links are never watched:
// the store's walks never enter them either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace platform {

// What one wait saw.
struct TreeChanges {
  bool changed = false;  // at least one notification arrived
  // Notifications may have been missed or the watch set is incomplete: run a
  // full comparison and call WatchTree again.
  bool rescan = false;
  bool woken = false;    // Wake was called (the owner asked the waiter to end)
  bool failed = false;   // the wait itself failed; nothing was read
};

// One inotify instance and one wake-up descriptor, both close-on-exec. Only
// the thread that waits calls WatchTree, Wait and Pause; any thread may call
// Wake while it waits. The object must outlive every call of Wake.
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

  // Waits up to timeoutMs for notifications and drains every one that is
  // pending, adding watches for folders that appeared meanwhile.
  TreeChanges Wait(int timeoutMs);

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
  void Drain(TreeChanges& seen);

  int inotifyFd_;
  int wakeFd_;
  std::string root_;
  Reach reach_ = Reach::Tree;
  struct Watched {
    std::string folder;
    std::uint64_t generation;  // the WatchTree run that last saw the folder
  };
  std::unordered_map<int, Watched> folders_;  // watch descriptor -> folder
  std::uint64_t generation_ = 0;
};

}  // namespace platform
