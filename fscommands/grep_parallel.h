// The file loop of one grep command, spread over the machine's cores.
//
// The list is cut into runs of consecutive files. Helper threads, each with
// its own matcher and reader, search runs of disk files into their own
// output; the command's thread takes the results in list order and appends
// them, so the output, notes, hits and counts are the ones a single thread
// would give. A run whose result could differ from that when appended (it
// would cross the output cap or the limit of lines too complex, finds a
// line under -q, holds a disk file over kGrepThreadFileLimit, or failed) is
// searched again by the command's thread itself, which also searches every
// run of store files (their lock is taken by one reader at a time, as
// before) and any run no helper has claimed yet when it comes to it. A large
// file the command's thread searches is itself split by lines over the
// cores (fscommands/grep_chunks.h).
// Helpers run at most a few runs ahead of the command's thread, and all
// have ended when SearchGrepFiles returns.
//
// Locks: as CollectGrepFiles; helpers take no store lock and touch the
// console only through its grepMutex (the cache). Each helper opens files
// through a descriptor table of its own (platform/thread_files.h).
#pragma once

#include <cstdint>

#include "fscommands/grep_scope.h"
#include "fscommands/grep_search.h"

class Console;

// Disk files larger than this are searched by the command's thread alone,
// so a helper's buffer stays small.
inline constexpr std::uint64_t kGrepThreadFileLimit = 16ull * 1024 * 1024;

// Searches the files in list order into search, until search.Done().
void SearchGrepFiles(Console& console, const GrepFileList& files, bool cacheOn, GrepSearch& search);
