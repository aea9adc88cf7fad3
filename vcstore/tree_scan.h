// One walk of a store's working tree for the loader and the watcher: the
// files a store tracks, each with its status taken right before it is read,
// and the folders that could not be listed, whose files must never be taken
// for deleted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/live_state.h"
#include "vcstore/watch_state.h"

namespace platform {
class FolderChanges;
}

struct ScannedFile {
  std::string path;   // relative to the root, "/" between components
  SeenOnDisk status;  // readAtNs 0; size 0 and inode 0 when lstat failed
  bool statusKnown = false;
};

struct TreeScan {
  // Depth first; a folder's files (in the order the system lists them)
  // before those of its subfolders.
  std::vector<ScannedFile> files;
  std::vector<std::string> unlistedFolders;   // relative; "" for the root itself
  bool rootWatched = false;                   // ListVisibleTreeWatching watched the root
  // The archive folders kept beside working files (".<name>.oldversions",
  // entries of any kind) the listings met, relative, in byte order: the
  // load looks there instead of listing each working folder again.
  std::vector<std::string> archiveFoldersBeside;
  // The walk's entries on which a pseudo file system is mounted, read once
  // as it began; and LiveEntryNote of each one the listings met (neither
  // read nor entered; its name as EscapeLogField writes it), in byte order,
  // for a door that says what it skipped.
  LiveEntries live;
  std::vector<std::string> liveSkipped;
};

// The same files WalkVisibleFiles yields (every name NeverVersionedName
// holds for skipped, support/unversioned_names.h; links never followed, only
// regular files; no file or folder where a pseudo file system is mounted,
// support/live_state.h), with their lstat status, plus every folder that
// exists but could not be listed.
TreeScan ScanVisibleTree(const std::string& root);

// The same files without their status (statusKnown stays false): the kinds
// come from the listings, for a caller that opens every file anyway and
// takes its status from the open file. No lstat per file. With `settled`,
// the files are also handed on in walk order while the walk goes on
// (WalkFolders, vcstore/folder_walk.h).
TreeScan ListVisibleTree(const std::string& root,
                         const std::function<void(const std::vector<ScannedFile>&)>& settled = {});

// ListVisibleTree that also fills the watch set of `watch` as it goes, each
// folder watched right before it is listed (FolderChanges::BeginWalkedTree);
// `rootWatched` tells whether the root itself could be watched.
TreeScan ListVisibleTreeWatching(const std::string& root, platform::FolderChanges& watch,
                                 const std::function<void(const std::vector<ScannedFile>&)>& settled = {});

// The same for the folder `rel` below the root and its subtree (the whole
// tree when rel is empty); paths stay relative to the root. `live` is the
// root's (LiveEntries), read by the caller once for all it looks at.
TreeScan ScanVisibleSubtree(const std::string& root, const std::string& rel, const LiveEntries& live);

// Folders of the tree, as ScanVisibleTree enters them, listed one at a
// time: the files directly in the folder (with their status) and its
// visible subfolders, but none of `live` (the root's, taken once for a
// round of such listings). False when the folder exists but cannot be
// listed.
bool ScanOneFolder(const std::string& root, const std::string& rel, std::vector<ScannedFile>& files,
                   std::vector<std::string>& subfolders, const LiveEntries& live);

// Whether a relative path is one the walks would yield: no component that
// NeverVersionedName holds for.
bool VisiblePath(const std::string& rel);

// The lstat status of one file below the root, as the scans take it.
ScannedFile StatOne(const std::string& root, std::string rel);

// Whether the scan could not see the path, which must then never be taken
// for deleted: it lies in one of the scan's unlisted folders (at any
// depth), or a pseudo file system is mounted on it or on a folder above it
// (what stands there is hidden, neither gone nor changed).
bool UnseenByScan(const TreeScan& scan, const std::string& path);

// The wall clock in ns since 1970, the scale of file time stamps.
std::int64_t WallClockNs();
// A clock that never goes back, in ms, for "how long since".
std::int64_t SteadyClockMs();

// Whether a file may be taken as unchanged without reading it: its status now
// equals the one recorded before its last read, and its last modification and
// change came clearly (more than doubtNs) before that read, so that a change
// right after the read cannot hide behind an equal time stamp.
bool StatusShowsNoChange(const SeenOnDisk& lastRead, const ScannedFile& now, std::int64_t doubtNs);
