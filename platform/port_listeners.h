// Which TCP sockets listen on a port of this machine, as the kernel lists
// them: their address, their account and their inode, the identity the
// kernel gives a socket whichever process, pid namespace or user namespace
// looks at it. A resident names its own listeners by their inodes, so a
// client in another namespace of the same network namespace can tell
// whether every listener that could take its connection is the
// resident's, and a resident that cannot bind an address can say who
// holds it.
//
// The kernel is asked with one netlink sock_diag dump of the listening
// sockets of each family; where that is not available, the tables
// /proc/net/tcp and /proc/net/tcp6 are read (they do not say whether an
// IPv6 socket is IPv6 only: it is then taken to serve IPv4 too).
// No state is kept; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

namespace platform {

// One listening socket.
struct PortListener {
  bool ipv6 = false;
  unsigned char address[16] = {};  // IPv4: the first four bytes, in network order
  bool v6Only = false;             // an IPv6 socket that takes no IPv4 connection
  unsigned uid = 0;                // as this process's user namespace sees it
  unsigned long long inode = 0;
};

struct PortListeners {
  bool readable = false;  // false: neither sock_diag nor the tables could be read (reason)
  std::string reason;
  std::vector<PortListener> listeners;
};

// Every socket listening on the port, both families.
PortListeners ListenersOnPort(std::uint16_t port);

// Waits until none of the sockets of those inodes listens on the port any
// more (looking every 20 ms): true once so, false when one still listens
// after `limit`, or the kernel cannot be asked.
bool WaitListenersClosed(std::uint16_t port, const std::vector<unsigned long long>& inodes,
                         std::chrono::milliseconds limit);

// Whether the listener could take a connection to 127.0.0.1 at its port:
// one on 127.0.0.1 or every IPv4 address, or an IPv6 one that serves IPv4
// there (every address, or ::ffff:127.0.0.1).
bool TakesLoopbackIpv4(const PortListener& listener);

// Whether the listener keeps this process from binding the address at its
// port (a live listener on the same address, or on every address of the
// family, or on an address that every-address binding would cover).
bool KeepsFromBinding(const PortListener& listener, ListenAddress address);

// Whether a bind failed because this machine has no such address or
// family (no IPv6 loopback): then nobody can hold the address either.
bool AddressMissing(int errorNumber);

// The inode of the socket's file (fstat), 0 when it cannot be read.
unsigned long long SocketInode(const Socket& socket);

}  // namespace platform
