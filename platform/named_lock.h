// Exclusive locks that other processes see: flock on a lock file. The kernel
// releases the lock when its holder closes the file or dies, so a crashed
// holder never leaves a lock behind. flock, not fcntl: fcntl locks belong to
// the process and vanish when any descriptor of the file is closed.
//
// Named locks live in the account's lock folder (platform/lock_folder.h)
// and their files are removed when released: the holder removes the name
// while it still holds the lock, and every taker, once its flock succeeds,
// checks that the name still stands for the file it locked and starts again
// when it does not. So two holders never hold one name at once, and no
// lock file outlives its use (but one whose holder was killed, which the
// next holder removes).
#pragma once

#include <string>

namespace platform {

enum class LockWait { Try, Block };

class FileLock;
FileLock AcquireNamedLock(const std::string& name, LockWait wait);

// Holds an exclusive lock on one file for its lifetime. Move-only; a default
// or moved-from object holds nothing. Two FileLocks on the same file exclude
// each other even inside one process (each opens its own descriptor). Not
// shared between threads: each holder owns its object.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the file (creating it with mode 0600 when missing, never through
  // a link) and takes the lock. Try gives up at once when another holder
  // has it (Busy() is then true); Block waits until the holder lets go. A
  // link, anything but a regular file, a file owned by another account or
  // one that cannot be opened is not locked, with the reason naming it: the
  // caller treats that as an error, never as leave to go on unlocked. The
  // file stays in place after release (others may read its note).
  static FileLock Acquire(const std::string& path, LockWait wait);

  bool Held() const { return fd_ >= 0; }
  // Whether a Try failed only because someone else holds the lock.
  bool Busy() const { return busy_; }
  // Why the lock was not taken ("" when held or busy).
  const std::string& Reason() const { return reason_; }
  // Lets go of the lock now (removing a named lock's file first).
  void Release();
  // Replaces the locked file's content with the text: a note for those who
  // find the lock taken (such as the port its holder serves). False when
  // the lock is not held or the write failed.
  bool WriteNote(const std::string& text) const;

 private:
  friend FileLock AcquireNamedLock(const std::string& name, LockWait wait);
  // The lock on `name` inside the open folder `folder` (AT_FDCWD: a path),
  // called `shown` in reasons.
  static FileLock AcquireAt(int folder, const std::string& name, const std::string& shown, LockWait wait);

  int fd_ = -1;
  // A named lock's folder and file name: the name is removed on release.
  int folder_ = -1;
  std::string name_;
  bool busy_ = false;
  std::string reason_;
};

// Whether some holder has the exclusive lock on the file right now, tested
// with a shared lock that is let go at once. The file is never created: a
// missing file is not held.
bool LockFileHeld(const std::string& path);

// The lock file of a named lock: "<name>.lock" in the lock folder
// (LockFolderPath), for example ".../Marrowin_resident_daemon_9999.lock";
// "" when there is no lock folder.
std::string NamedLockPath(const std::string& name);

// FileLock::Acquire on the name in the lock folder, the folder made and
// checked first; a folder that is not this account's alone is not held,
// with the reason. A name that is empty, "." or "..", or holds "/" or NUL,
// is refused (not held, with a reason). The file is removed on release.
FileLock AcquireNamedLock(const std::string& name, LockWait wait);

}  // namespace platform
