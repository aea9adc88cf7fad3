#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

Status Failure(const char* call, int error) {
  Status status;
  status.error = error;
  status.call = call;
  return status;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status CreateFileExclusively(const std::string& path, const std::string& bytes, unsigned mode) {
  const std::string folder = FolderOf(path);
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string suffix = ".tmp$";
  std::string pattern = folder + "/." + name + ".XXXXXX" + suffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) return Failure("mkostemps", errno);
  const std::string temp(buffer.data());
  auto abandon = [&](const char* call, int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Failure(call, error);
  };
  // mkostemps makes the file 0600; archives take the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, static_cast<mode_t>(mode) & ~mask) != 0) return abandon("fchmod", errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return abandon("write", errno);
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd) != 0) return abandon("fsync", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return Failure("close", error);
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
      ::unlink(temp.c_str());
      return Failure("renameat2", error);
    }
    // A file system without the flag: link refuses an existing name too.
    if (::link(temp.c_str(), path.c_str()) != 0) {
      const int linkError = errno;
      ::unlink(temp.c_str());
      return Failure("link", linkError);
    }
    ::unlink(temp.c_str());
  }
  return SyncDirectory(folder);
}

}  // namespace platform
