#include "platform/terminal_peer.h"

#include <arpa/inet.h>
#include <linux/major.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "platform/proc_sockets.h"
#include "platform/socket_access.h"
#include "platform/socket_owner.h"

namespace platform {
namespace {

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

// Real and effective user ids from the "Uid:" line of a process's status.
bool UserIds(const ProcFolder& folder, unsigned long& real, unsigned long& effective) {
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
std::string HolderRefusal(const SocketHolder& holder, const std::vector<struct stat>& programs, unsigned long long inode) {
  if (holder.pid == ::getpid()) return "the peer is this process itself";
  unsigned long real = 0, effective = 0;
  if (!UserIds(holder.folder, real, effective)) return "the peer process has ended";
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
  if (!StillHoldsSocket(holder.folder, holder.descriptor, inode)) return "the peer let the connection go";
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
  const std::vector<SocketHolder> holders = FindSocketHolders(inode);
  if (holders.empty()) {
    answer.reason = "no process of this user holds the peer's socket";
    return answer;
  }
  for (const SocketHolder& holder : holders) {
    answer.reason = HolderRefusal(holder, files, inode);
    if (!answer.reason.empty()) return answer;
  }
  answer.proven = true;
  return answer;
}

}  // namespace platform
