// The folders of a tree listed on a few threads, joined into the result a
// walk on one thread would give: depth first, each folder's files (in the
// order its lister gave them) before those of its subfolders, and the
// folders that could not be listed in the order that walk meets them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vcstore/tree_scan.h"

// Lists the folder `rel`: appends its files (paths relative to the root) and
// its subfolders (relative too, in the order to walk them); false when the
// folder could not be listed. Called from several threads at once, each
// folder once, a folder only after its parent's call returned.
using FolderLister =
    std::function<bool(const std::string& rel, std::vector<ScannedFile>& files, std::vector<std::string>& subfolders)>;

// Told each listed folder's files in walk order, as soon as every folder
// before it in that order is listed: calls come one at a time, from any of
// the walk's threads, while the others go on listing.
using SettledFiles = std::function<void(const std::vector<ScannedFile>& files)>;

// Walks the tree from `rel`, appending to out.files and out.unlistedFolders.
// A small tree is walked on this thread alone; helper threads join once
// several folders wait to be listed. What the lister throws, on any thread,
// stops the walk and reaches the caller once every thread is done; out is
// then left as it was. With `settled`, the files are also handed on as
// the walk goes (out.files still gets all of them at the end).
void WalkFolders(const std::string& rel, const FolderLister& list, TreeScan& out, const SettledFiles& settled = {});

// The paths of a walk in chunks of walk order, for threads that read the
// files while the walk still lists the tree: chunk k holds the paths
// [k * chunk, (k + 1) * chunk) of the walk's final order, each path once.
// Safe on any thread; its mutex guards everything in it.
class WalkedChunks {
 public:
  explicit WalkedChunks(std::size_t chunk) : chunk_(chunk == 0 ? 1 : chunk) {}
  // The walk's SettledFiles.
  void Add(const std::vector<ScannedFile>& files);
  // No more files come (the walk ended, or failed).
  void End();
  // The next chunk: its first index and its paths (made on the caller's
  // thread, so that where they stay is the reader's heap, not the walk's);
  // waits while the walk may still settle it. False once the walk ended and
  // every chunk was taken.
  bool Next(std::size_t& begin, std::vector<std::string>& paths);
  // Waits until `files` paths are settled or the walk ended; the number
  // settled then.
  std::size_t WaitFor(std::size_t files);

 private:
  // The paths of a chunk one after another, and where each ends: one block
  // per chunk on the walk's threads, freed once read.
  struct Chunk {
    std::string bytes;
    std::vector<std::size_t> ends;
  };
  void Publish();  // lock_ held

  const std::size_t chunk_;
  std::mutex lock_;
  std::condition_variable changed_;
  Chunk filling_;               // settled paths not yet a whole chunk
  std::deque<Chunk> ready_;     // whole chunks not yet taken, first next
  std::size_t settled_ = 0;                       // paths settled in all
  std::size_t taken_ = 0;                         // chunks taken
  bool ended_ = false;
};

// Runs perThread(threads) on threads started for a pass over the walk's
// chunks, each with a descriptor table of its own (as RunOnFileThreads,
// vcstore/shares.h), each taking chunks until none is left. The threads
// start once a few chunks are settled: a walk that ends with fewer runs on
// as many as its chunks call for, one of them on this thread alone.
void RunOnWalkedChunks(WalkedChunks& chunks, std::size_t chunk, const std::function<void(std::size_t threads)>& perThread);
