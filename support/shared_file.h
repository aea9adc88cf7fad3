// Files that several processes of the user read, change and write back
// (Claude Code's CLAUDE.md and settings, the configurator's lists and
// preferences, the callsign roster) each have a cross-process lock: a named
// flock lock (platform/named_lock.h) whose name is made from the file's
// canonical path. Every spelling of one file (relative, through a link)
// takes the same lock, and no lock file is ever planted beside the user's
// own files. A change re-reads the file under its lock and writes before it
// lets go, so no process writes over a change it has not seen.
//
// Locks: within one thread the lock of a file is re-entrant (a helper that
// holds it may call another that takes it again); other threads and other
// processes wait. The order, outermost first: the configurator's own lock
// (ClaudeConfigLock), a profile folder's lock, one file's lock; the folder
// locks that replacing a file takes (platform/files.h) are innermost. The
// chat's lock is never taken while a file's lock is held, and no child that
// could take the same lock runs under it (the settings merger and the
// claude command do not take it). The interpreter may be: a line that
// holds a file's lock lets the interpreter go while it waits for another
// process (support/interpreter_wait.h) and takes it back after, which
// cannot deadlock, since every wait for a file's lock lets it go too.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/named_lock.h"

// How long a writer waits for another process's change of the same file
// before it gives up without writing: long enough for any healthy change
// (the slowest holds the lock while Python merges settings.json), short
// enough that a stopped holder never hangs a client for good.
inline constexpr std::chrono::seconds kSharedFileLockWait{40};

// The name of a file's lock: "Marrowin.file-" and 16 hex digits of the
// FNV-1a 64 hash of its canonical key.
std::string SharedFileLockName(const std::string& path);

// Holds the cross-process lock of one shared file for its lifetime.
class SharedFileLock {
 public:
  explicit SharedFileLock(const std::string& path,
                          std::chrono::milliseconds wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                              kSharedFileLockWait));
  ~SharedFileLock();
  SharedFileLock(const SharedFileLock&) = delete;
  SharedFileLock& operator=(const SharedFileLock&) = delete;

  // Whether the change may go ahead: the lock is held (by this object or
  // an outer one of this thread). False when another holder kept it past
  // the wait, or when it cannot be had at all (a lock folder or file that
  // is not this account's alone, or cannot be opened): a change never runs
  // unlocked.
  bool ok() const { return refusal_.empty(); }
  // Why not ok: "another process is changing <path> (waited N s); nothing
  // written", or "cannot lock <path>: <the lock's reason>; nothing written".
  const std::string& Refusal() const { return refusal_; }

 private:
  std::string key_;
  bool counted_ = false;  // this object raised the thread's count for key_
  platform::FileLock lock_;
  std::string refusal_;
};

// What a shared file holds, read afresh under its lock.
struct SharedFileContent {
  bool exists = false;  // false: nothing at the name (bytes empty)
  std::string bytes;
};

// How one EditSharedFile ended.
enum class SharedEditFailure {
  kNone,
  kNotLocked,   // the lock was not had: held past the wait, or cannot be taken
  kUnreadable,  // the file (or what sits at its name) could not be read
  kRefused,     // change refused (its reason)
  kWrite,       // the write failed (its reason)
};

struct SharedEdit {
  bool ok = false;       // the change ran (and its write, when it asked for one, succeeded)
  bool written = false;  // new bytes are on disk
  SharedEditFailure failure = SharedEditFailure::kNone;
  std::string reason;    // why not ok
};

// The one read-modify-write of a file shared by processes. Under the
// file's lock: the file is read afresh (followed through a link; something
// at the name that is not a regular file, or a file that cannot be read,
// is left alone and reported, so it is never replaced with less); change
// sees what it holds, fills next and returns true to write it, or false
// to leave the file as it is (it may set reason to refuse); write(next)
// puts the bytes on disk, synced and renamed, and returns "" or why it
// failed. The lock is let go only after the write.
SharedEdit EditSharedFile(const std::string& path,
                          const std::function<bool(const SharedFileContent& current, std::string& next,
                                                   std::string& reason)>& change,
                          const std::function<std::string(const std::string& next)>& write);
