// The disk walk of one grep command: the files below a folder, listed in
// byte order of their displays (each folder's entries sorted, depth first),
// with the folders themselves listed on several threads.
//
// Helper threads list folders as they are found, each into a record of its
// own; the command's thread takes the records in the final order, listing a
// folder itself when no helper has claimed it yet, and alone adds to the
// list and writes notes, so the list is the one a single thread would make.
// All helpers have ended when WalkGrepFolder returns.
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

#include <string>
#include <string_view>
#include <unordered_set>

#include "fscommands/grep_scope.h"

// Adds the disk files below the absolute folder `root` to out, each shown as
// displayRoot joined with its path below root.
void WalkGrepFolder(const std::unordered_set<std::string>& storeRoots, const std::string& root,
                    std::string_view displayRoot, GrepFileList& out, std::string* notes);
