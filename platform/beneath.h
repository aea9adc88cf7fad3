// Writes below the data root never go through a symbolic link planted in a
// folder on the way. Someone who can reach a folder there (a bot in its
// home, another process of this user) could replace a history folder, a
// chat log folder or an inbox folder with a link to /etc or to another
// user's folder; a writer that only refused a link as the last component
// would still write there. Every writer of the file layer (files.h: appends,
// replaces, fresh files, renames, links, removals, new folders, rights)
// therefore places a path that lies below the guarded root here first: the
// folder that holds its last component is opened from the root without
// following a link in any component below the root, and the writer works
// on the name inside that folder descriptor (the *at calls). The root itself
// may be reached through links: it is where the user chose to keep state.
// A path outside the guarded root is left as it stands.
//
// The guard is one process-wide setting, written by the front end once the
// data root is known; it may be changed later (a lock keeps it whole).
// Descriptors are close-on-exec and owned by the PlacedPath that holds them.
#pragma once

#include <string>

#include "platform/files.h"

namespace platform {

// The folder below which every writer places its paths; "" (or "/") stops
// guarding. Trailing "/" are ignored.
void GuardWritesBeneath(const std::string& root);
std::string GuardedRoot();

// How a folder below a root is reached: the kernel's one-call resolution
// (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where it exists,
// else a walk that opens one component at a time with O_NOFOLLOW.
enum class BeneathWay { Best, ComponentWalk };

// Opens the folder `relative` ("/"-separated; empty, "." and repeated "/"
// parts skipped; a ".." part is refused with EXDEV) below `root` for reading
// and syncing, following no link below the root: a link in any component
// (also a dangling one) fails with ELOOP, a component that is no folder
// (a file, a FIFO) with ENOTDIR, a missing one with ENOENT. Never waits on a
// FIFO. On success fd is an open descriptor the caller closes.
Status OpenFolderBeneath(const std::string& root, const std::string& relative, int& fd,
                         BeneathWay way = BeneathWay::Best);

// A path made ready for the *at calls.
class PlacedPath {
 public:
  PlacedPath() = default;
  ~PlacedPath();
  PlacedPath(const PlacedPath&) = delete;
  PlacedPath& operator=(const PlacedPath&) = delete;

  // The folder descriptor to pass: the folder opened below the guarded
  // root, or the current folder's marker (AT_FDCWD) for an unguarded path.
  int folder() const;
  // The name to pass with it: the last component, or the whole path.
  const char* name() const { return name_.c_str(); }
  // Whether the path lay below the guarded root (folder() is then an open
  // folder that can be locked and synced).
  bool guarded() const { return fd_ >= 0; }

 private:
  friend Status PlacePath(const std::string& path, PlacedPath& out);
  int fd_ = -1;
  std::string name_;
};

// Places `path` for a writer: below the guarded root, its folder is opened
// with OpenFolderBeneath (its failure returned, with the call "resolve");
// the root itself and paths elsewhere are placed as they stand.
Status PlacePath(const std::string& path, PlacedPath& out);

// The folder a placed path lies in, open for *at calls, locking and
// syncing: below the guarded root the placed folder (a descriptor of its
// own), elsewhere the folder as it stands. -1 (errno set) on failure; the
// caller closes it.
int OpenPlacedFolder(const std::string& path, const PlacedPath& at);

// Opens the folder at `path` for reading its entries: below the guarded
// root without following a link in any component, the folder itself
// included (its failure returned with the call "resolve"); elsewhere as it
// stands. On success fd is an open descriptor the caller closes.
Status OpenFolderForReading(const std::string& path, int& fd);

// The first folder on the way to `path` below the guarded root (the last
// component not counted) that is not a folder reached without a link: a
// symbolic link (also a dangling one), a FIFO, a file. "" when there is
// none (every folder on the way is real or missing), or the path does not
// lie below the guarded root. For a writer that sets such an entry aside.
std::string PlantedOnTheWay(const std::string& path);

}  // namespace platform
