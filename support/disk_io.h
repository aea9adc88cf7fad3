// The file operations through which the store, the mirror, the loader, the
// watcher and the command families touch the disk. Paths are UTF-8; nothing
// keeps state or takes a lock of its own, and nothing reports more than
// success or failure: callers word their own messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether a file or folder exists at the path (links followed).
bool PathExists(const std::string& path);
// Whether the path names a folder (links followed).
bool IsDirectory(const std::string& path);
// Whether the path names a regular file (links followed); folders, devices,
// pipes and sockets are not.
bool IsRegularFile(const std::string& path);
// The size of a regular file in bytes; 0 when it cannot be read (a missing
// file and an empty one both give 0).
std::uint64_t FileSize(const std::string& path);

// Creates the folder and its missing parents, parents first. True for an
// empty path, for an existing entry of that name (also a file), for a folder
// created here or by someone else meanwhile; false when a creation failed
// otherwise. Folders are created 0777 minus the umask, except the data root
// and the workspace's ".Marrowin" folder, which are created 0700: they hold
// state and secrets of this user.
bool MakeDirectories(const std::string& path);
// MakeDirectories whose new folders survive a power cut: the folder that
// holds each folder made here is synced (noted instead on a thread that
// defers its syncs). False also when such a sync fails. Costs nothing more
// when the folder exists.
bool MakeDirectoriesDurably(const std::string& path);

// Moves the file over the target, replacing it, and makes the move durable
// (fsync of the target's folder). Both must be on one file system.
bool MoveReplace(const std::string& from, const std::string& to);

// The whole file into out (its old content replaced); true when every byte
// was read. On failure out is left as it was.
bool ReadFileBytes(const std::string& path, std::string& out);

// Creates or truncates the file and writes every byte. Not atomic; writers
// that must never leave a partial file use WriteFileAtomic.
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// Replaces the file whole: the bytes go to a temp file of its own beside it
// (platform::ReplaceFileAtomically: mode minus the umask, a fresh name, no
// other entry touched), which is fsynced and moved over the
// target; then the folder is fsynced. Readers and a crash see the old or the
// new content, never a mix. Callers that rewrite a state file first check
// that an existing file could be read, so that an unreadable file is never
// overwritten with less.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// Appends the bytes in one write (O_APPEND), creating the file with mode
// (minus the umask) when it is missing. Concurrent appenders never interleave
// inside one call.
bool AppendFileBytes(const std::string& path, const std::string& bytes, unsigned mode = 0644);

// ReadFileBytes of the source, then WriteFileBytes of the target.
bool CopyFileBytes(const std::string& from, const std::string& to);

// Removes a file or link (never a folder); true when it was removed.
bool RemoveFile(const std::string& path);

// Appends, depth-first, the "/"-joined names relative to root of the files a
// store tracks below JoinPath(root, rel) (root itself when rel is empty), in
// the order the system lists them; out is never cleared. Skipped, files and
// folders alike: the names a store never versions (unversioned_names.h:
// names starting with "."; names ending in ".tmp$", ".tombstone" or
// ".oldversions", compared exactly);
// symbolic links, which are never followed, so a link loop cannot recurse;
// entries that are neither regular files nor folders (pipes, sockets,
// devices), whose reading could block; and files and folders on which a
// pseudo file system is mounted (LiveEntries, support/live_state.h). An
// unreadable folder adds nothing.
void WalkVisibleFiles(const std::string& root, const std::string& rel, std::vector<std::string>& out);

// The whole file, bytes unchanged; "" when it cannot be read.
std::string ReadTextFile(const std::string& path);
// The whole file into out and true; false with out untouched when it cannot
// be read.
bool ReadFileText(const std::string& path, std::string& out);
// The whole file, or a copy of the fallback when it cannot be read.
std::string ReadFileTextOr(const std::string& path, const std::string& fallback);

// The meaningful lines of a list or key=value file, in file order: each
// line (split on LF) trimmed of blanks, tabs, CR and LF; empty lines and
// lines starting with "#" left out (a later "#" is part of the line). A file
// that cannot be read gives an empty list.
std::vector<std::string> ReadLineList(const std::string& path);

// Appends to out, in file order, the last n lines of an append-only log that
// look like JSON objects, reading only the last byteCap bytes of the file (a
// first partial line then counts only when it still looks like one). A line
// is split at LF, loses trailing CR and blank bytes, and is kept when it then
// starts with "{" and ends with "}" (no JSON parsing). Nothing for n < 1 or a
// file that cannot be read.
void TailJsonLines(const std::string& path, std::int32_t n, std::uint64_t byteCap, std::vector<std::string>& out);
