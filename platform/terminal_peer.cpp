#include "platform/terminal_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/major.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/retrying_calls.h"
#include "platform/socket_access.h"
#include "platform/socket_owner.h"

namespace platform {
namespace {

// An owned descriptor of a /proc folder; closed when the object dies.
class ProcFolder {
 public:
  explicit ProcFolder(int fd) : fd_(fd) {}
  ~ProcFolder() { CloseKeepingErrno(fd_); }
  ProcFolder(ProcFolder&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ProcFolder& operator=(ProcFolder&&) = delete;
  ProcFolder(const ProcFolder&) = delete;
  ProcFolder& operator=(const ProcFolder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One process that holds the socket: its pid, its /proc folder and the
// name of one descriptor that is the socket.
struct Holder {
  int pid;
  ProcFolder folder;
  std::string descriptor;
};

// The whole of a /proc text file ("" when it cannot be read).
std::string ReadProcText(int dir, const char* name) {
  const int fd = dir >= 0 ? OpenAtRetrying(dir, name, O_RDONLY) : OpenRetrying(name, O_RDONLY);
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

// The inode of the socket at the other end of the connection, or 0 with
// the reason.
unsigned long long PeerSocketInode(const Socket& connection, std::string& reason) {
  const int fd = SocketAccess::Fd(connection);
  sockaddr_storage theirs{};
  socklen_t theirsLength = sizeof theirs;
  if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0) {
    reason = "the connection has no peer";
    return 0;
  }
  char address[INET6_ADDRSTRLEN] = {0};
  const void* raw = theirs.ss_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&theirs)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&theirs)->sin_addr);
  if ((theirs.ss_family != AF_INET && theirs.ss_family != AF_INET6) ||
      ::inet_ntop(theirs.ss_family, raw, address, sizeof address) == nullptr || !CountsAsLoopbackPeer(address)) {
    reason = "the peer is not on loopback";
    return 0;
  }
  const SocketOwner owner = OtherEndOwner(connection);
  if (!owner.found || owner.inode == 0) {
    reason = owner.found ? "no process holds the peer's socket" : owner.reason;
    return 0;
  }
  return owner.inode;
}

// Every process whose descriptors include the socket (as far as this
// process may read them).
std::vector<Holder> SocketHolders(unsigned long long inode) {
  std::vector<Holder> holders;
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return holders;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    ProcFolder folder(OpenAtRetrying(::dirfd(proc), entry->d_name, O_RDONLY | O_DIRECTORY));
    if (folder.fd() < 0) continue;
    const int fdFolder = OpenAtRetrying(folder.fd(), "fd", O_RDONLY | O_DIRECTORY);
    if (fdFolder < 0) continue;
    DIR* fds = ::fdopendir(fdFolder);
    if (fds == nullptr) {
      CloseKeepingErrno(fdFolder);
      continue;
    }
    char link[64];
    while (const dirent* fdEntry = ::readdir(fds)) {
      const ssize_t n = ::readlinkat(fdFolder, fdEntry->d_name, link, sizeof link);
      if (n == static_cast<ssize_t>(target.size()) && target.compare(0, target.size(), link, target.size()) == 0) {
        holders.push_back(Holder{static_cast<int>(pid), std::move(folder), fdEntry->d_name});
        break;
      }
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return holders;
}

// Real and effective user ids from the "Uid:" line of a process's status.
bool UserIds(int folder, unsigned long& real, unsigned long& effective) {
  const std::string status = ReadProcText(folder, "status");
  const std::size_t at = status.find("\nUid:");
  if (at == std::string::npos) return false;
  std::istringstream fields(status.substr(at + 5, status.find('\n', at + 1) - at - 5));
  return static_cast<bool>(fields >> real >> effective);
}

bool IsTerminalDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  const unsigned kind = major(st.st_rdev);
  return kind == TTY_MAJOR ||
         (kind >= UNIX98_PTY_SLAVE_MAJOR && kind < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT);
}

// Empty when the holder passes; otherwise why not.
std::string HolderRefusal(const Holder& holder, const std::vector<struct stat>& programs, const std::string& target) {
  if (holder.pid == ::getpid()) return "the peer is this process itself";
  unsigned long real = 0, effective = 0;
  if (!UserIds(holder.folder.fd(), real, effective)) return "the peer process has ended";
  if (real != ::geteuid() || effective != ::geteuid()) return "the peer runs as another user";
  struct stat st {};
  if (::fstatat(holder.folder.fd(), "exe", &st, 0) != 0) return "the peer's program cannot be read";
  bool known = false;
  for (const struct stat& program : programs) known = known || (st.st_dev == program.st_dev && st.st_ino == program.st_ino);
  if (!known) return "the peer is another program";
  if (::fstatat(holder.folder.fd(), "fd/0", &st, 0) != 0 || !IsTerminalDevice(st)) {
    return "the peer's standard input is not a terminal";
  }
  // Through the same folder handle: still this process, still holding it.
  char link[64];
  const std::string descriptor = "fd/" + holder.descriptor;
  const ssize_t n = ::readlinkat(holder.folder.fd(), descriptor.c_str(), link, sizeof link);
  if (n != static_cast<ssize_t>(target.size()) || target.compare(0, target.size(), link, target.size()) != 0) {
    return "the peer let the connection go";
  }
  return "";
}

}  // namespace

TerminalPeer CheckTerminalPeer(const Socket& connection, const std::vector<std::string>& programs) {
  TerminalPeer answer;
  const unsigned long long inode = PeerSocketInode(connection, answer.reason);
  if (inode == 0) return answer;
  std::vector<struct stat> files;
  for (const std::string& program : programs) {
    struct stat st {};
    if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(st);
  }
  if (files.empty()) {
    answer.reason = "none of the program files can be read";
    return answer;
  }
  const std::vector<Holder> holders = SocketHolders(inode);
  if (holders.empty()) {
    answer.reason = "no process of this user holds the peer's socket";
    return answer;
  }
  const std::string target = "socket:[" + std::to_string(inode) + "]";
  for (const Holder& holder : holders) {
    answer.reason = HolderRefusal(holder, files, target);
    if (!answer.reason.empty()) return answer;
  }
  answer.proven = true;
  return answer;
}

}  // namespace platform
