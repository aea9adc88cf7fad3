// How a test writes a file the way a program outside mw does, in place: the
// file never stands empty or cut short on the way, so a watcher on a busy
// machine never finds it truncated and waiting for its bytes (which would
// be a version of its own: the file really held that for a moment). A file
// that stands keeps its inode: its new bytes are written over the old ones
// and only then is it cut to their length. A new one is written under a
// hidden name beside it (no part of the tree) and renamed into place whole.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace testing_mw {

// False when the file could not be written whole.
inline bool WriteInPlace(const std::string& path, const std::string& bytes) {
  const std::size_t slash = path.rfind('/');
  const std::string companion = slash == std::string::npos
                                    ? "." + path + ".saving"
                                    : path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".saving";
  const bool stands = ::access(path.c_str(), F_OK) == 0;
  const std::string& target = stands ? path : companion;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (stands ? 0 : O_TRUNC), 0644);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool whole = done == bytes.size() && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0;
  if (::close(fd) != 0 || !whole) return false;
  return stands || ::rename(companion.c_str(), path.c_str()) == 0;
}

}  // namespace testing_mw
