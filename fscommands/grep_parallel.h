// The file loop of one grep command, spread over the machine's cores.
//
// The list is cut into runs of consecutive files, each run all disk files or
// all store files. Helper threads, each with its own matcher and reader,
// search runs into their own output; the command's thread takes the results
// in list order and appends them, so the output, notes, hits and counts are
// the ones a single thread would give. A helper takes a run of store files'
// working bytes under the store's lock, in one short hold, and searches them
// after it (the bytes are shared and never changed in place). A run whose
// result could differ from that when appended (it would cross the output cap
// or the limit of lines too complex, finds a line under -q, holds a file
// over kGrepThreadFileLimit, or failed) is searched again by the command's
// thread itself, which also searches any run no helper has claimed yet when
// it comes to it, and while it waits for a helper's run searches the open
// runs after it as a helper does. A large file the command's thread
// searches is itself split by lines over the cores (fscommands/grep_chunks.h).
// Helpers run at most a few runs ahead of the command's thread, and all
// have ended when SearchGrepFiles returns.
//
// Locks: as CollectGrepFiles; a helper holds one store's lock at a time,
// only while it takes a run's bytes, and the command's thread lets go of
// the store lock its reader holds before it waits for a helper. Helpers
// touch the console only through its grepMutex (the cache). Each helper
// opens files through a descriptor table of its own
// (platform/thread_files.h).
#pragma once

#include <cstdint>

#include "fscommands/grep_scope.h"
#include "fscommands/grep_search.h"

class Console;

// Files larger than this are searched by the command's thread alone, so a
// helper's buffer stays small (and such a file is split over the cores).
inline constexpr std::uint64_t kGrepThreadFileLimit = 16ull * 1024 * 1024;

// Searches the files in list order into search, until search.Done().
void SearchGrepFiles(Console& console, const GrepFileList& files, bool cacheOn, GrepSearch& search);

// The same for the files of a walked folder, searched while the walk, on a
// thread of its own, finds them: runs are cut from the files as they come,
// and the answer (output, notes, counts, hits, search.namesShown, which this
// sets) is the one SearchGrepFiles gives for the folder's list. The walk
// goes on after the search is done only for its notes, and has ended when
// this returns.
void SearchWalkedFolder(Console& console, const GrepWalkedFolder& folder, bool cacheOn, GrepSearch& search);
