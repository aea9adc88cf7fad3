// Whole files whose writing is decided under ChatMutex and done after it is
// let go: the harness's task files and the otask files.
//
// Each write or removal is numbered under ChatMutex when it is queued and
// done when the thread's HarnessHold lets the lock go (harness_hold.h), or
// at once on a thread that holds ChatMutex without one. A file is written
// (temporary file beside it, fsync, rename, folder fsync: a kill at any
// moment leaves the old or the new file whole) or removed only by a newer
// number than the one that last touched it, so two threads that change one
// file in turn never leave the older content behind, and a write that
// loses the race with a removal never brings the file back.
//
// Locks: the queue calls expect ChatMutex held; the writer's own lock is
// innermost and held across the disk work, so work on one file never
// overlaps. A failed write is not reported: the caller's state stays right
// in memory and its next save writes it.
#pragma once

#include <string>

// The parent folder is created (0700) when missing.
void QueueFileWrite(const std::string& path, std::string bytes, unsigned mode);

// A missing file is no error.
void QueueFileRemoval(const std::string& path);
