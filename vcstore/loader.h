// Filling a store from disk: the working tree with every file's version
// chain, the deleted files from their tombstones in the mirror, and the
// report of what was taken in and what the policy left out. A store is loaded
// once, right after it is made and before any other thread can reach it; later
// changes arrive through the watcher and the store's own operations.
//
// Each version comes back under the number, author and time it had: the
// history log names them, in the order they were written, and the copies in
// the mirror (archived versions, the tombstone, the mirror copy) hold their
// bytes in the same order. Copies no line names predate the log and read as
// versions by "loaded" at their file's time. What changed while no store
// watched becomes a version by "external", with its line: a working file
// that differs from its last version, a working file gone (a delete), one
// back over a tombstone (a restore), a copy written after the last line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VcStore;
struct VcPolicy;
namespace mrw {
struct iFileSystemObj;
}

// The load warns when free memory is known and below the walked bytes plus this.
inline constexpr std::uint64_t kLoadRamMargin = 0x80000000ull;  // 2 GiB
// Archived versions of one file kept in RAM (the newest); older ones stay on disk.
inline constexpr std::size_t kArchivedVersionsInRam = 64;
// Paths of refused files listed in the ingest report.
inline constexpr std::size_t kExcludedPathsListed = 200;

// Loads the store from its disk root into the path index (nodes already held
// under a loaded path are replaced) and fills `ingest`. False only without a
// disk root ("no disk root (enroll a directory, or setRelativePath/setDiskRoot)"
// in `lastError`). A cache-mode store loads nothing; a missing root is
// created and loads nothing. Unreadable files, archives and tombstones are
// skipped without a message (a version whose copy cannot be read is left
// out). Under the scope all, every loaded file without any copy gets one
// (written whole, under the mirror's lock) and its line. Changes found while
// no store watched are written to the mirror and the log as they are taken
// in. Fires IngestHook for the first and the last file taken from the
// working tree and at most once per kIngestProgressGapMs between them
// (ingest_progress.h), on this thread. `beforeWalk`, when set, runs on this thread right before the tree
// is walked (not at all when nothing is walked), while the mirror's lines are
// being read beside it: what must precede the walk without waiting for those
// (a watch of the tree). The locks a transfer moved and nobody let go come
// back from the check-out log (LoadMovedLocks), in cache mode too. Takes no
// lock: call it before the store is shared.
bool LoadEnrolledDirectory(VcStore& store, const std::function<void()>& beforeWalk = {});

// A store for an enrolled directory: made with the author, rooted at the
// directory (as given), the policy applied, loaded, its watcher started when
// the policy watches (its watch set up before the load, WatchBeforeLoad; the
// result of the start is not looked at: a follower store is returned too), its mirror folder created. Null when it could not
// be loaded (an empty directory text).
std::unique_ptr<VcStore> CreateVcStore(const std::string& diskRoot, const VcPolicy& policy,
                                       const std::string& author);

// The load's record (load_record.h) written for a store just registered,
// when its load read any file the old record did not vouch for. Called by
// whoever registered the store, after it won its place: a store dropped
// because another took that place first writes nothing.
void RecordAfterLoad(VcStore& store);

// The clean stop of a store the process registered (the primary store, an
// enrolled one): its watcher ends, then it records for the next load what
// that load may take without reading the mirror (load_record.h). Only the
// owner of a registered store calls it, once no line can reach the store.
void StopRegisteredStore(VcStore& store);

// Appends the paths, relative to root, of every "*.tombstone" file at and
// below root/rel. Names beginning with "." (archive folders) and ending in
// ".tmp$" are skipped; links are never followed.
void ListTombstonesRecursive(const std::string& root, const std::string& rel, std::vector<std::string>& out);

// Gives every file node at or below the node that has no history its first
// version (1, by the author cut to 39 bytes, now). Files with history and a
// null node are left alone.
void SeedFirstVersions(mrw::iFileSystemObj* node, const std::string& author);

// Where the start-up re-enrolment sends its progress lines.
using BootLineSink = std::function<void(const std::string& line)>;
// Calls the sink with the line when one is set.
void EmitBootLine(const BootLineSink& sink, const std::string& line);
