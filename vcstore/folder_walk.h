// The folders of a tree listed on a few threads, joined into the result a
// walk on one thread would give: depth first, each folder's files (in the
// order its lister gave them) before those of its subfolders, and the
// folders that could not be listed in the order that walk meets them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "vcstore/tree_scan.h"

// Lists the folder `rel`: appends its files (paths relative to the root) and
// its subfolders (relative too, in the order to walk them); false when the
// folder could not be listed. Called from several threads at once, each
// folder once, a folder only after its parent's call returned.
using FolderLister =
    std::function<bool(const std::string& rel, std::vector<ScannedFile>& files, std::vector<std::string>& subfolders)>;

// Walks the tree from `rel`, appending to out.files and out.unlistedFolders.
// A small tree is walked on this thread alone; helper threads join once
// several folders wait to be listed. What the lister throws, on any thread,
// stops the walk and reaches the caller once every thread is done; out is
// then left as it was.
void WalkFolders(const std::string& rel, const FolderLister& list, TreeScan& out);
