// Which files one grep command searches, and how each file's bytes are had.
// Files of an enrolled store come from the store's RAM tree (live working
// bytes); every other file is read from disk, through the console's cache of
// disk-read files when the cache is on. Searched trees outside every store
// are remembered for edit-history tracking.
//
// Relative roots mean the caller's folder (CallerContext::Cwd), else the
// process's current folder. Without roots the scope is the enrolled store
// that holds that folder, else the active store, else every enrolled store
// (or the folders of the enrolment file), else the primary store when it
// holds files (writes go there when nothing is enrolled), else that folder.
//
// Locks: the caller holds the interpreter lock (or is the only thread of a
// command-line process). A store's lock is taken while its paths are listed
// and again per file while its bytes are copied; one store at a time. The
// console's grepMutex is taken for a cache lookup and for a cache update,
// never while a file is read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fscommands/grep_options.h"

class Console;
class VcStore;

// One cached disk file: its last-change time (ns) and size when read, and
// its bytes. Held by the console's grepCache under grepMutex.
struct GrepCacheEntry {
  std::uint64_t modified = 0;
  std::uint64_t size = 0;
  std::string bytes;
};

inline constexpr std::uint64_t kGrepCacheFileLimit = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kGrepCacheTotalLimit = 256ull * 1024 * 1024;
// A file larger than this is skipped with a note rather than held whole.
inline constexpr std::uint64_t kGrepFileLimit = 1024ull * 1024 * 1024;

struct GrepFile {
  std::string display;    // printed in output and hits
  VcStore* store = nullptr;  // the enrolled store that holds it, or none
  std::string storePath;  // its key in that store
  std::string diskPath;   // absolute disk path when no store holds it
};

struct GrepCounters {
  std::int64_t selectedLines = 0;
  std::int32_t filesWithMatches = 0;
  std::int32_t searched = 0;
  std::int32_t storeRead = 0;
  std::int32_t cacheRead = 0;
  std::int32_t diskRead = 0;
  // Places that could not be searched (missing, unreadable): grep's
  // "trouble", counted also when -s keeps the notes back.
  std::int32_t troubles = 0;
};

// The cache and tracking switches from "config/Marrowin.cfg", read on the
// first call of the console only (a missing file is not retried).
void LoadGrepSettings(Console& console);

// The key of a path for the cache and for dropping duplicate files: runs of
// "/" collapsed; bytes compare as they are (no case folding).
std::string NormalizeGrepKey(const std::string& path);

// The files to search, filtered by the include and exclude globs, first of
// each key kept, sorted by display in byte order. Notes for missing roots go
// to notes (unless -s), and each counts in troubles; with trackOn, newly remembered tree roots are added
// to the console's editHistoryRoots and to remembered.
std::vector<GrepFile> CollectGrepFiles(Console& console, const GrepOptions& options, bool trackOn,
                                       std::string& notes, std::int32_t& troubles, std::vector<std::string>& remembered);

// Scratch space of one command's reads, reused from file to file: disk
// files are read into `disk` (which only grows), store and cache bytes are
// copied into `copy`.
struct GrepBuffers {
  std::string disk;
  std::string copy;
};

// The file's bytes as a view into buffers (valid until the next read);
// false (with a note unless noMessages) when it is to be skipped: gone from
// its store, unreadable, not a regular file, or over kGrepFileLimit.
bool ReadGrepFile(Console& console, const GrepFile& file, bool cacheOn, bool noMessages, GrepCounters& counters,
                  std::string& notes, GrepBuffers& buffers, std::string_view& bytes);
