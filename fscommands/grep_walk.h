// The disk walk of one grep command: the files below a folder, listed in
// byte order of their displays (each folder's entries sorted, depth first),
// with the folders themselves listed on several threads.
//
// Helper threads list folders as they are found, each into a record of its
// own; the thread that runs the walk takes the records in the final order,
// listing a folder itself when no helper has claimed it yet, and alone hands
// files on and writes notes, so the files come as a single thread would
// give them, one by one while the walk goes on. All helpers have ended when
// WalkGrepFolder returns.
//
// Links are never followed (a loop cannot recurse); folders that are
// enrolled roots (storeRoots, by NormalizeGrepKey) are left to the stores.
// Entries that are neither files nor folders are listed too: reading
// refuses them with a note. A file or folder on which a pseudo file system
// is mounted is neither read nor entered, with a note to `notes` (null: no
// note). A line whose caller left lists no further folders.
//
// Locks: helpers touch nothing but the disk and the walk's own records,
// which one mutex of the walk guards.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fscommands/grep_scope.h"
#include "support/line_cancel.h"

// Takes each file the walk finds, in order: its path below the walked root
// and its absolute path. False ends the walk there (no more files, nor
// notes). Called on the thread that runs the walk.
using GrepWalkSink = std::function<bool(std::string_view below, const std::string& path)>;

// Hands the disk files below the absolute folder `root` to take; notes name
// entries as displayRoot joined with their path below root. The walk stops
// listing once cancel is raised.
void WalkGrepFolder(const std::unordered_set<std::string>& storeRoots, const std::string& root,
                    std::string_view displayRoot, const GrepWalkSink& take, std::string* notes,
                    const CancelToken& cancel);

// Adds them to out, each shown as displayRoot joined with its path below
// root; the walk stops with the calling thread's line.
void WalkGrepFolder(const std::unordered_set<std::string>& storeRoots, const std::string& root,
                    std::string_view displayRoot, GrepFileList& out, std::string* notes);
