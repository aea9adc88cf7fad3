// Many small durable writes made as one batch: while a DeferredSyncs lives
// on a thread, ReplaceFileAtomically and SyncDirectory on that thread put
// off their fsyncs and note what they would have synced; Flush then syncs
// each noted file and folder once, several at a time. On a journalling file
// system syncs that wait together share a commit and a flush of the disk's
// cache, where one sync per write would wait for a commit each.
//
// What a batch gives up: until Flush returns, a power cut may lose the
// batch's writes (a replaced file keeps its old or new content whole, never
// a mix, as the rename still comes last). Use it only where what the batch
// writes can be rebuilt from what stays on disk.
//
// A noted file is held open from its note on (the first kHeldFiles noted in a
// batch; later ones by name), so Flush syncs the very file this thread
// wrote even when another thread renamed it away or replaced it since:
// a caller may let its locks go before Flush, and a save that comes after
// moves this one's copy into the archive without leaving it unsynced.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "platform/files.h"

namespace platform {

class DeferredSyncs {
 public:
  // Collects this thread's syncs; an outer batch of the thread, if any,
  // collects again after this one ends.
  DeferredSyncs();
  // Flushes what is left.
  ~DeferredSyncs();
  DeferredSyncs(const DeferredSyncs&) = delete;
  DeferredSyncs& operator=(const DeferredSyncs&) = delete;

  // Syncs every noted file, then every noted folder (the folders only once
  // every file is synced); the first failure is returned, and everything is
  // tried.
  Status Flush();

  // The batch collecting on this thread, or null.
  static DeferredSyncs* OnThisThread();
  void NoteFile(const std::string& path);
  void NoteFolder(const std::string& path);
  // A noted file renamed since keeps its note under the new name: a file
  // written and then moved on in one batch (a copy that becomes a
  // tombstone) is synced where it lies at the flush, not forgotten as gone.
  // RenamePath and RenameNoReplace tell the batch of this thread.
  void NoteRename(const std::string& from, const std::string& to);
  // What the next Flush would sync, in the order noted.
  const std::vector<std::string>& NotedFiles() const { return files_; }
  const std::vector<std::string>& NotedFolders() const { return folders_; }

  // Files held open past this many are noted by name alone: a batch of a
  // whole tree never runs out of descriptors.
  static constexpr std::size_t kHeldFiles = 64;

 private:
  DeferredSyncs* outer_;
  std::vector<std::string> files_;
  std::vector<int> held_;  // per noted file, in order: its descriptor, or -1 to open it by name at the flush
  std::vector<std::string> folders_;
  std::unordered_set<std::string> noted_;
};

}  // namespace platform
