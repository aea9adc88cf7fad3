// The one table of the five work lanes and its file.
//
// The file, not this process's memory, is the truth: the resident and a
// local-road mw share <data root>/.Marrowin/worklanes.dat, so every read and
// change first takes a flock on "worklanes.dat.lock" beside it and re-reads
// the file when another process has replaced it since this one last saw it.
// A change is written whole (temporary file, fsync, rename). A file that
// exists but cannot be read (no access, not a regular file) is never
// overwritten, nor is a file whose lock cannot be taken: changes then stay
// in memory and the reply says so.
//
// Locking: mutex_ guards everything below it and is innermost: no other lock
// of this process is taken while it is held (the file lock is its
// cross-process half, always taken inside it).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "worklanes/lanes_file.h"

class LaneTable {
 public:
  // The process-wide table, created on first use.
  static LaneTable& Instance();

  LaneTable() = default;
  LaneTable(const LaneTable&) = delete;
  LaneTable& operator=(const LaneTable&) = delete;

  // Fixes the file the first time it is called; later calls do nothing.
  void EnsureLoaded(const std::string& path);

  // Runs `read` over the lanes as they stand in the file.
  std::string Read(const std::function<std::string(const LaneArray& lanes)>& read);

  // Runs `change` over the lanes as they stand in the file; when it sets
  // `changed` the lanes are saved before the lock is let go. The reply is
  // change's text, followed by a "WARNING: " line when the save failed.
  std::string Change(const std::function<std::string(LaneArray& lanes, bool& changed)>& change);

 private:
  // Both expect mutex_ held and the file lock taken.
  // Picks up the file when it differs from what this table last read or
  // wrote; notes why when it exists but cannot be read.
  void Load();
  // Rewrites the file from the lanes; a warning line when it could not.
  std::string Save();

  std::mutex mutex_;
  // Guarded by mutex_.
  LaneArray lanes_;
  std::string path_;  // empty: not loaded yet (nothing is read or saved)
  // The file's bytes as last read or written: different bytes mean another
  // process changed it.
  std::string seenBytes_;
  // Why the file exists but cannot be read; empty when it is fine.
  std::string unreadable_;
};

// The file of every door and road: <data root>/.Marrowin/worklanes.dat.
std::string WorkLanesPath();
