#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/sock_diag.h"
#include "platform/socket_access.h"

namespace platform {
namespace {

// The connection's two ends as the kernel knows them.
struct Ends {
  sockaddr_storage mine{};
  sockaddr_storage theirs{};
};

// An IPv6 address of the form ::ffff:a.b.c.d is an IPv4 end seen through a
// dual-stack socket: the kernel keeps such a connection among the IPv4 ones
// whichever family the socket at either end has, so it is looked up as the
// IPv4 address it is.
void UnmapIpv4(sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return;
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = v6.sin6_port;
  std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
  address = sockaddr_storage{};
  std::memcpy(&address, &v4, sizeof v4);
}

bool ReadEnds(const Socket& connection, Ends& ends, std::string& reason) {
  const int fd = SocketAccess::Fd(connection);
  socklen_t mineLength = sizeof ends.mine, theirsLength = sizeof ends.theirs;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.mine), &mineLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.theirs), &theirsLength) != 0) {
    reason = "the connection has no other end";
    return false;
  }
  UnmapIpv4(ends.mine);
  UnmapIpv4(ends.theirs);
  if (ends.mine.ss_family != ends.theirs.ss_family ||
      (ends.mine.ss_family != AF_INET && ends.mine.ss_family != AF_INET6)) {
    reason = "the connection is not TCP over IP";
    return false;
  }
  return true;
}

std::uint16_t PortOf(const sockaddr_storage& address) {
  return address.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                                      : reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
}

// The address as sock_diag's four words, in network order.
void AddressWords(const sockaddr_storage& address, __be32 words[4]) {
  std::memset(words, 0, 4 * sizeof(__be32));
  if (address.ss_family == AF_INET) {
    words[0] = reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr;
  } else {
    std::memcpy(words, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, 16);
  }
}

// Whether sock_diag's address of the family is the address, a mapped
// IPv4 address of an IPv6 answer counting as the IPv4 address it maps.
bool SameAddress(__u8 family, const __be32 words[4], const sockaddr_storage& address) {
  sockaddr_storage answered{};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(answered);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = words[0];
  } else if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(answered);
    v6.sin6_family = AF_INET6;
    std::memcpy(&v6.sin6_addr, words, 16);
    UnmapIpv4(answered);
  } else {
    return false;
  }
  __be32 mine[4], theirs[4];
  AddressWords(address, mine);
  AddressWords(answered, theirs);
  return answered.ss_family == address.ss_family && std::memcmp(mine, theirs, sizeof mine) == 0;
}

// Asks sock_diag for the one socket whose local end is theirs and remote
// end mine. False when the kernel gave no usable answer (no sock_diag, no
// TCP module, no such socket): the caller reads the tables instead.
bool AskSockDiag(const Ends& ends, SocketOwner& owner) {
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<__u8>(ends.theirs.ss_family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0U;
  request.id.idiag_sport = PortOf(ends.theirs);
  request.id.idiag_dport = PortOf(ends.mine);
  AddressWords(ends.theirs, request.id.idiag_src);
  AddressWords(ends.mine, request.id.idiag_dst);
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  ExchangeSockDiag(request, false, [&](const nlmsghdr&, const inet_diag_msg& answer) {
    // The kernel falls back to a listener of the local end when no
    // connection matches: only the connection itself will do. It answers
    // in the family of the socket it found, which for a dual-stack socket
    // holding an IPv4 connection is IPv6 with the address mapped.
    if (answer.id.idiag_dport == request.id.idiag_dport &&
        SameAddress(answer.idiag_family, answer.id.idiag_dst, ends.mine)) {
      owner.found = true;
      owner.uid = answer.idiag_uid;
      owner.inode = answer.idiag_inode;
    }
    return false;
  });
  return owner.found;
}

// The IPv4 address and port as a dual-stack socket holds them: ::ffff:a.b.c.d.
sockaddr_storage MappedIpv6(const sockaddr_storage& address) {
  const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
  sockaddr_storage mapped{};
  auto& v6 = reinterpret_cast<sockaddr_in6&>(mapped);
  v6.sin6_family = AF_INET6;
  v6.sin6_port = v4.sin_port;
  v6.sin6_addr.s6_addr[10] = 0xff;
  v6.sin6_addr.s6_addr[11] = 0xff;
  std::memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
  return mapped;
}

// An address and port as the kernel's tcp tables print them: the address's
// 32-bit words as stored, each in %08X, then ":" and the port in %04X.
std::string TableEndpoint(const sockaddr_storage& address) {
  char buffer[64];
  __be32 words[4];
  AddressWords(address, words);
  const unsigned port = ntohs(PortOf(address));
  if (address.ss_family == AF_INET) {
    std::snprintf(buffer, sizeof buffer, "%08X:%04X", static_cast<unsigned>(words[0]), port);
  } else {
    std::snprintf(buffer, sizeof buffer, "%08X%08X%08X%08X:%04X", static_cast<unsigned>(words[0]),
                  static_cast<unsigned>(words[1]), static_cast<unsigned>(words[2]), static_cast<unsigned>(words[3]),
                  port);
  }
  return buffer;
}

// The live row (not TIME_WAIT, whose socket has no owner left) whose local
// end is `local` and remote end `remote`. Columns: slot, local, remote,
// state, tx:rx, tr:when, retransmits, uid, timeout, inode.
bool FindRow(const std::string& table, const std::string& local, const std::string& remote, SocketOwner& owner) {
  const std::string ends = " " + local + " " + remote + " ";
  for (std::size_t at = table.find(ends); at != std::string::npos; at = table.find(ends, at + 1)) {
    const std::size_t lineEnd = table.find('\n', at);
    const std::string rest = table.substr(at + ends.size(), lineEnd == std::string::npos ? std::string::npos
                                                                                           : lineEnd - at - ends.size());
    char state[8] = {0}, queues[40] = {0}, timer[40] = {0};
    unsigned long retransmits = 0, uid = 0, timeout = 0;
    unsigned long long inode = 0;
    if (std::sscanf(rest.c_str(), "%7s %39s %39s %lx %lu %lu %llu", state, queues, timer, &retransmits, &uid, &timeout,
                    &inode) != 7) {
      continue;
    }
    if (std::strcmp(state, "06") == 0) continue;  // TIME_WAIT
    owner.found = true;
    owner.uid = static_cast<unsigned>(uid);
    owner.inode = inode;
    return true;
  }
  return false;
}

}  // namespace

SocketOwner OtherEndOwnerFromTables(const Socket& connection) {
  SocketOwner owner;
  Ends ends;
  if (!ReadEnds(connection, ends, owner.reason)) return owner;
  const bool v4 = ends.theirs.ss_family == AF_INET;
  const char* path = v4 ? "/proc/net/tcp" : "/proc/net/tcp6";
  std::string table;
  if (const Status read = ReadWholeFile(path, table); !read) {
    owner.readable = false;
    owner.reason = std::string("neither sock_diag nor ") + path + " can be read (" + read.Reason() + ")";
    return owner;
  }
  if (FindRow(table, TableEndpoint(ends.theirs), TableEndpoint(ends.mine), owner)) return owner;
  // An IPv4 end held by a dual-stack socket is a row of the IPv6 table,
  // its addresses mapped (a machine without IPv6 has no such table).
  std::string dualStack;
  if (v4 && ReadWholeFile("/proc/net/tcp6", dualStack) &&
      FindRow(dualStack, TableEndpoint(MappedIpv6(ends.theirs)), TableEndpoint(MappedIpv6(ends.mine)), owner)) {
    return owner;
  }
  owner.reason = "the other end is not a socket of this machine";
  return owner;
}

SocketOwner OtherEndOwner(const Socket& connection) {
  SocketOwner owner;
  Ends ends;
  if (!ReadEnds(connection, ends, owner.reason)) return owner;
  if (AskSockDiag(ends, owner)) return owner;
  return OtherEndOwnerFromTables(connection);
}

unsigned EffectiveUser() { return static_cast<unsigned>(::geteuid()); }

std::string AccountLoginName(unsigned uid) {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr) {
    return found->pw_name;
  }
  return "";
}

std::string AccountName(unsigned uid) {
  const std::string name = AccountLoginName(uid);
  return name.empty() ? "uid " + std::to_string(uid) : name + " (uid " + std::to_string(uid) + ")";
}

std::string AccountPhrase(unsigned uid) {
  const std::string name = AccountLoginName(uid);
  return std::string(uid == EffectiveUser() ? "this" : "another") + " account (" + (name.empty() ? "" : name + ", ") +
         "uid " + std::to_string(uid) + ")";
}

}  // namespace platform
