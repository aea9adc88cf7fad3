#include "platform/port_listeners.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/files.h"
#include "platform/sock_diag.h"
#include "platform/socket_access.h"

namespace platform {
namespace {

// The kernel's state number of a listening TCP socket, as its tables print it.
constexpr unsigned kListenState = 10;
// Between two looks of WaitListenersClosed.
constexpr std::chrono::milliseconds kClosedLookPause{20};

// The listeners of one family on the port from a sock_diag dump, appended
// to `found`; false when the kernel gave no whole answer.
bool DumpListeners(int family, std::uint16_t port, std::vector<PortListener>& found) {
  inet_diag_req_v2 request{};
  request.sdiag_family = static_cast<__u8>(family);
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = 1U << kListenState;
  std::vector<PortListener> listed;
  const bool whole = ExchangeSockDiag(request, true, [&](const nlmsghdr& message, const inet_diag_msg& socket) {
    if (ntohs(socket.id.idiag_sport) != port) return true;
    PortListener listener;
    listener.ipv6 = socket.idiag_family == AF_INET6;
    std::memcpy(listener.address, socket.id.idiag_src, listener.ipv6 ? 16 : 4);
    listener.uid = socket.idiag_uid;
    listener.inode = socket.idiag_inode;
    // The kernel adds whether an IPv6 listener is IPv6 only.
    int left = static_cast<int>(message.nlmsg_len - NLMSG_LENGTH(sizeof(inet_diag_msg)));
    for (auto* attribute = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(&socket) +
                                                            NLMSG_ALIGN(sizeof(inet_diag_msg)));
         RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
      if (attribute->rta_type == INET_DIAG_SKV6ONLY && RTA_PAYLOAD(attribute) >= 1)
        listener.v6Only = *static_cast<const unsigned char*>(RTA_DATA(attribute)) != 0;
    }
    listed.push_back(listener);
    return true;
  });
  if (!whole) return false;
  found.insert(found.end(), listed.begin(), listed.end());
  return true;
}

// The listeners on the port in one of the kernel's tcp tables. A row's
// local address is the address's 32-bit words as stored, each as %08X;
// then ":" and the port in %04X. Columns: slot, local, remote, state,
// tx:rx, tr:when, retransmits, uid, timeout, inode.
void TableListeners(const std::string& table, bool ipv6, std::uint16_t port, std::vector<PortListener>& found) {
  std::size_t at = table.find('\n');  // past the heading
  while (at != std::string::npos && at + 1 < table.size()) {
    const std::size_t end = table.find('\n', at + 1);
    const std::string row = table.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    at = end;
    char local[40] = {0};
    unsigned localPort = 0, state = 0;
    unsigned long uid = 0;
    unsigned long long inode = 0;
    if (std::sscanf(row.c_str(), " %*u: %39[0-9A-Fa-f]:%x %*s %x %*s %*s %*s %lu %*d %llu", local, &localPort,
                    &state, &uid, &inode) != 5 ||
        state != kListenState || localPort != port || std::strlen(local) != (ipv6 ? 32u : 8u)) {
      continue;
    }
    PortListener listener;
    listener.ipv6 = ipv6;
    for (std::size_t word = 0; word < (ipv6 ? 4u : 1u); ++word) {
      const std::string digits(local + word * 8, 8);
      const auto value = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
      std::memcpy(listener.address + word * 4, &value, 4);
    }
    listener.uid = static_cast<unsigned>(uid);
    listener.inode = inode;
    found.push_back(listener);
  }
}

// One family's listeners: sock_diag, else the table. A machine without
// IPv6 has no tcp6 table and no IPv6 listener.
bool FamilyListeners(bool ipv6, std::uint16_t port, PortListeners& result) {
  if (DumpListeners(ipv6 ? AF_INET6 : AF_INET, port, result.listeners)) return true;
  const char* path = ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp";
  std::string table;
  const Status read = ReadWholeFile(path, table);
  if (!read) {
    if (ipv6 && read.NotFound()) return true;
    result.reason = std::string("neither sock_diag nor ") + path + " can be read (" + read.Reason() + ")";
    return false;
  }
  TableListeners(table, ipv6, port, result.listeners);
  return true;
}

bool IsAny(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

bool IsV4Loopback(const unsigned char* bytes) { return bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1; }

// ::ffff:a.b.c.d, an IPv4 address bound through an IPv6 socket.
bool IsV4Mapped(const PortListener& listener) {
  static const unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(listener.address, kPrefix, sizeof kPrefix) == 0;
}

bool IsV6Loopback(const unsigned char* bytes) { return IsAny(bytes, 15) && bytes[15] == 1; }

}  // namespace

PortListeners ListenersOnPort(std::uint16_t port) {
  PortListeners result;
  result.readable = FamilyListeners(false, port, result) && FamilyListeners(true, port, result);
  return result;
}

bool WaitListenersClosed(std::uint16_t port, const std::vector<unsigned long long>& inodes,
                         std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const PortListeners listed = ListenersOnPort(port);
    if (!listed.readable) return false;
    bool open = false;
    for (const PortListener& listener : listed.listeners)
      open = open || std::find(inodes.begin(), inodes.end(), listener.inode) != inodes.end();
    if (!open) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kClosedLookPause);
  }
}

bool TakesLoopbackIpv4(const PortListener& listener) {
  if (!listener.ipv6) return IsAny(listener.address, 4) || IsV4Loopback(listener.address);
  if (listener.v6Only) return false;
  if (IsAny(listener.address, 16)) return true;
  return IsV4Mapped(listener) && (IsAny(listener.address + 12, 4) || IsV4Loopback(listener.address + 12));
}

bool KeepsFromBinding(const PortListener& listener, ListenAddress address) {
  switch (address) {
    case ListenAddress::kLoopbackIpv4:
      return TakesLoopbackIpv4(listener);
    case ListenAddress::kEveryIpv4:
      return !listener.ipv6 || (!listener.v6Only && (IsAny(listener.address, 16) || IsV4Mapped(listener)));
    case ListenAddress::kLoopbackIpv6:
      return listener.ipv6 && (IsAny(listener.address, 16) || IsV6Loopback(listener.address));
  }
  return false;
}

bool AddressMissing(int errorNumber) { return errorNumber == EADDRNOTAVAIL || errorNumber == EAFNOSUPPORT; }

unsigned long long SocketInode(const Socket& socket) {
  struct stat facts {};
  if (::fstat(SocketAccess::Fd(socket), &facts) != 0) return 0;
  return static_cast<unsigned long long>(facts.st_ino);
}

}  // namespace platform
