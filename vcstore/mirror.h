// The mirror of a store: a second copy of its tree under the data root's
// ".versioncontrol" folder, with every replaced copy kept as a numbered
// archived version. Layout, for a file at relative path P with base name F:
//   mirror folder    <DataRoot>/.versioncontrol/<key>
//   mirror copy      <mirror folder>/P
//   archive folder   <folder of the mirror copy>/.F.oldversions
//   archived N       <archive folder>/F.xxN   (N = 1, 2, ... in archiving order,
//                    never reused; the folder's ".index" names every N made)
//   tombstone        <mirror copy>.tombstone  (the last working copy of a deleted file)
// where F in the machinery names is MachineryStem(F): a hashed short stem for
// names too long to carry a suffix within 255 bytes.
//   history log      <folder of the mirror copy>/.directory_evolution_log
// The key is the disk root's rest below the executable's folder when it lies
// inside it, else SafeFileKey of the whole root (injective); a rest of one
// name beginning with "_", which an outside key could spell, takes the
// outside form, so two roots never share a mirror. Files named
// "turnlog-*" and every file of a cache-mode store have no mirror.
//
// Every mirror copy and archive is written whole through a temp file of its
// own beside it (a fresh hidden name ending in ".tmp$", platform::TempNameFor),
// fsync and a rename (a crash never leaves half a copy), and archive names
// are chosen and mirror copies replaced under LockMirror, a flock shared by
// every store of the same root in every process. Copies never move once
// archived: a move refers to the source's copies rather than carrying them
// (history.h, the move markers), so an older version can be read from its
// archive whenever it is asked for.
//
// The path functions are pure apart from reading the store's policy and
// roots. The writers expect the store lock held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/named_lock.h"
#include "vcstore/shared_bytes.h"
#include "vcstore/archive_numbers.h"

class VcStore;
namespace mrw {
struct File;
}

// The store's mirror folder; "" in cache mode or without disk root.
std::string MirrorBase(const VcStore& store);
// The mirror copy of a file; "" when the file has no mirror.
std::string MirrorPathFor(const VcStore& store, const std::string& relativePath);
// The archive folder of a file; "" when the file has no mirror.
std::string ArchiveDirFor(const VcStore& store, const std::string& relativePath);
// The same two for a mirror folder already known (MirrorBase of the store),
// for callers that place many files at once.
std::string MirrorPathIn(const std::string& mirrorBase, const std::string& relativePath);
std::string ArchiveDirIn(const std::string& mirrorBase, const std::string& relativePath);

// "." + file name + ".oldversions": the archive folder's own name, in the
// mirror and (for archives kept beside a working file) in the working tree.
std::string ArchiveFolderName(const std::string& fileName);
// The same name appended to `out`: a caller placing many files reuses one
// string's room.
void AppendArchiveFolderName(std::string& out, std::string_view fileName);
// Whether a name has the shape of an archive folder's ("." + a stem +
// ".oldversions"), whichever file it belongs to.
bool IsArchiveFolderName(std::string_view name);

// The stem of a file's machinery names (archive folder, archived versions,
// tombstone): the file name itself, or, when a machinery name built from it
// could pass the system's 255-byte limit for one name, a shorter stem (the
// name's first 200 bytes, cut on a character boundary, "~" and a 16-digit
// hash of the whole name). Pure, so every reader finds what a writer made.
std::string MachineryStem(const std::string& fileName);
void AppendMachineryStem(std::string& out, std::string_view fileName);
// The tombstone beside a copy (a mirror copy, or a working file without
// mirror): its folder joined with MachineryStem of its name + ".tombstone".
std::string TombstonePathOf(const std::string& copyPath);
// Replaces the file whole through a temp file of its own
// (platform::ReplaceFileAtomically), fsync and a rename.
bool WriteCopyAtomically(const std::string& path, const std::string& bytes);

// (N, path) of every "<stem>.xxN" (MachineryStem of the name) with N > 0 in the folder, ascending by
// N (then by path); empty when the folder is missing or cannot be listed.
// Entries of any kind are listed (a slot keeps its place in the chain);
// readers read only regular files.
std::vector<std::pair<std::int32_t, std::string>> ListArchivedVersions(const std::string& archiveDir,
                                                                      const std::string& fileName);

// The bytes of the oldest history entry with that version, or null (also
// for a version whose bytes stay on disk: version_bytes.h reads those).
// Points into the file's history: valid while the history is unchanged.
const SharedBytes* FindVersionContent(const mrw::File& file, std::uint32_t version);

// Writes the file's working bytes to its working file, the disk root joined
// with its name, through a temp file of its own, fsync and a replacing move (the
// file's permission bits kept). False without disk root (no text) or with
// the reason in `lastError`: a link on the way, a folder or special file in
// the place, a read-only file (WorkingSlotRefusal), "mkdirs failed:
// <folder>", "temp write failed" or "promote failed". Expects the store
// lock held.
bool WriteWorkingFile(VcStore& store, const mrw::File& file);

// Writes the file's working bytes, its newest version, to the working tree
// and to the mirror, archiving the mirror copy it replaces, and its history
// line with `verb` ("" for none): CommitVersion (version_commit.h), all or
// nothing. The caller has already appended the new record. False, with the
// reason in `lastError` and the disk as it was, when any copy or the line
// could not be written (no text without disk root). Archive names are
// chosen under the mirror's cross-process lock.
bool WriteVersionToDisk(VcStore& store, mrw::File& file, const std::string& verb);

// The store's mirror lock, across threads and processes: held while archive
// names are chosen and mirror copies replaced. Blocks until free; a lock that
// cannot be taken at all (no lock folder, a link or another account's file
// at its name) comes back not held, with its reason: the caller then
// writes nothing to the mirror and reports it.
platform::FileLock LockMirror(const VcStore& store);
// The same lock named by the mirror folder (MirrorBase), for a writer that
// no longer holds the store lock.
platform::FileLock LockMirrorAt(const std::string& mirrorBase);
