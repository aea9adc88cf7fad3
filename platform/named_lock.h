// Exclusive locks that other processes see: flock on a lock file. The kernel
// releases the lock when its holder closes the file or dies, so a crashed
// holder never leaves a lock behind. flock, not fcntl: fcntl locks belong to
// the process and vanish when any descriptor of the file is closed.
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

  // Opens the file (creating it with mode 0600 when missing, never through a
  // link, refusing anything but a regular file) and takes the lock. Try gives up at once when another holder has
  // it (Busy() is then true); Block waits until the holder lets go. The file
  // stays in place after release.
  static FileLock Acquire(const std::string& path, LockWait wait);

  bool Held() const { return fd_ >= 0; }
  // Whether a Try failed only because someone else holds the lock.
  bool Busy() const { return busy_; }
  // Why the lock was not taken ("" when held or busy).
  const std::string& Reason() const { return reason_; }
  // Lets go of the lock now.
  void Release();
  // Replaces the locked file's content with the text: a note for those who
  // find the lock taken (such as the port its holder serves). False when
  // the lock is not held or the write failed.
  bool WriteNote(const std::string& text) const;

 private:
  friend FileLock AcquireNamedLock(const std::string& name, LockWait wait);

  int fd_ = -1;
  bool busy_ = false;
  std::string reason_;
};

// Whether some holder has the exclusive lock on the file right now, tested
// with a shared lock that is let go at once. The file is never created: a
// missing file is not held.
bool LockFileHeld(const std::string& path);

// The lock file of a named lock: "<name>.lock" in $XDG_RUNTIME_DIR when that
// names an absolute folder, else in /tmp. For example
// "Marrowin_resident_daemon_9999" gives ".../Marrowin_resident_daemon_9999.lock".
std::string NamedLockPath(const std::string& name);

// FileLock::Acquire on NamedLockPath(name). A name that is empty, "." or
// "..", or holds "/" or NUL, is refused (not held, with a reason).
FileLock AcquireNamedLock(const std::string& name, LockWait wait);

}  // namespace platform
