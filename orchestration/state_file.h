// The orchestration's state files (meistros.state, taskforce.state): each is
// rewritten whole from a snapshot taken under ChatMutex, and the write is
// done after the lock is let go, so the chat never waits on a disk.
//
// A snapshot is numbered under ChatMutex, so a higher number is newer state.
// A write replaces the file atomically (temporary file beside it, fsync,
// rename, folder fsync: a kill at any moment leaves the old or the new file
// whole) and only when its snapshot is newer than the one on disk, so two
// threads that save in turn never leave the older content behind.
//
// Where the write happens: on a thread that holds a HarnessHold
// (worklanes/harness_hold.h), once that hold lets ChatMutex go, before the
// verb or route that changed the state answers; on a thread that holds
// ChatMutex without one (RetireBot's callers), on a short-lived thread of its
// own, so that nothing waits for the disk under the lock.
//
// Locks: Stage expects ChatMutex held; the writer's own two locks are
// innermost (nothing else is taken while they are held) and Flush must not
// be called with ChatMutex held.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StateFileWriter {
 public:
  // path: computed on every write (the workspace root is fixed once asked).
  explicit StateFileWriter(std::string (*path)());
  StateFileWriter(const StateFileWriter&) = delete;
  StateFileWriter& operator=(const StateFileWriter&) = delete;

  // Takes the bytes as the newest snapshot and arranges its write (see
  // above). Caller holds ChatMutex.
  void Stage(std::string bytes);

  // As Stage, the file being the parts one after the other, joined at the
  // write: under ChatMutex a large file costs only the parts' pointers, and
  // a part that did not change is shared with the snapshot before.
  void Stage(std::vector<std::shared_ptr<const std::string>> parts);

  // Writes the newest snapshot when the file does not hold it yet; returns
  // once it (or a newer one) is on disk or the write failed. A failed write
  // is not reported: the state stays in memory and the next save writes it.
  // Never with ChatMutex held.
  void Flush();

  // After a file that could not be read was left in place (it could not be
  // set aside): no write ever replaces it. Caller holds ChatMutex.
  void Block();

 private:
  std::string (*const path_)();

  // Guarded by staged_: the newest snapshot and its number.
  std::mutex staged_;
  std::uint64_t stagedSeq_ = 0;
  std::vector<std::shared_ptr<const std::string>> stagedParts_;
  bool blocked_ = false;

  // Guarded by file_, held across a write: the snapshot on disk.
  std::mutex file_;
  std::uint64_t writtenSeq_ = 0;
};

enum class StateFileRead {
  kAbsent,    // no file: nothing to load
  kRead,      // the bytes are in out
  kSetAside,  // it could not be read and was renamed; nothing to load
  kStuck,     // it could not be read nor renamed; nothing to load, never write
};

// Reads a state file at server start. A path that exists but is no regular
// file or cannot be read (a folder, a FIFO, an I/O error) is renamed to
// path + ".unreadable-" + ms since 1970 and one line on standard error says
// so, so that the next save never overwrites what a person may still want.
// Needs no lock.
StateFileRead ReadStateFile(const std::string& path, std::string& out);
