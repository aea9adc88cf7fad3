#include "platform/proc_sockets.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/retrying_calls.h"

namespace platform {

ProcFolder::~ProcFolder() { CloseKeepingErrno(fd_); }

ProcFolder OpenProcFolder(int pid) {
  if (pid <= 0) return ProcFolder();
  const std::string path = "/proc/" + std::to_string(pid);
  return ProcFolder(OpenRetrying(path.c_str(), O_RDONLY | O_DIRECTORY));
}

std::string SocketLinkText(unsigned long long inode) { return "socket:[" + std::to_string(inode) + "]"; }

std::string ReadProcText(const ProcFolder& folder, const char* name) {
  if (folder.fd() < 0) return "";
  const int fd = OpenAtRetrying(folder.fd(), name, O_RDONLY);
  if (fd < 0) return "";
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  CloseKeepingErrno(fd);
  return text;
}

std::string ProgramName(const ProcFolder& folder) {
  std::string name = ReadProcText(folder, "comm");
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

namespace {

// Whether the link of the descriptor `name` in the fd folder is the target.
bool LinkIs(int fdFolder, const char* name, const std::string& target) {
  char link[64];
  const ssize_t n = ::readlinkat(fdFolder, name, link, sizeof link);
  return n == static_cast<ssize_t>(target.size()) && target.compare(0, target.size(), link, target.size()) == 0;
}

}  // namespace

std::string DescriptorOfSocket(const ProcFolder& folder, unsigned long long inode) {
  if (folder.fd() < 0) return "";
  const int fdFolder = OpenAtRetrying(folder.fd(), "fd", O_RDONLY | O_DIRECTORY);
  if (fdFolder < 0) return "";
  DIR* fds = ::fdopendir(fdFolder);
  if (fds == nullptr) {
    CloseKeepingErrno(fdFolder);
    return "";
  }
  const std::string target = SocketLinkText(inode);
  std::string found;
  while (const dirent* entry = ::readdir(fds)) {
    if (LinkIs(fdFolder, entry->d_name, target)) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

bool StillHoldsSocket(const ProcFolder& folder, const std::string& descriptor, unsigned long long inode) {
  if (folder.fd() < 0 || descriptor.empty()) return false;
  return LinkIs(folder.fd(), ("fd/" + descriptor).c_str(), SocketLinkText(inode));
}

std::vector<SocketHolder> FindSocketHolders(unsigned long long inode) {
  std::vector<SocketHolder> holders;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return holders;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    ProcFolder folder(OpenAtRetrying(::dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY));
    std::string descriptor = DescriptorOfSocket(folder, inode);
    if (!descriptor.empty()) holders.push_back(SocketHolder{static_cast<int>(pid), std::move(folder), descriptor});
  }
  ::closedir(proc);
  return holders;
}

}  // namespace platform
