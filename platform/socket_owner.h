// Who holds the other end of a TCP connection on this machine, as the
// kernel tells it: the account that made that socket and its inode. Both
// ends of a loopback connection are sockets of this machine, so the
// resident learns which account a loopback peer runs as, and a client
// learns which account (and, by the inode, which process) accepted its
// connection. Nothing the other end sends takes part.
//
// The kernel is asked for the one socket by its four addresses (netlink
// sock_diag, a few microseconds whatever the number of sockets); where that
// is not available, the tables /proc/net/tcp and /proc/net/tcp6 are read.
// An IPv4 connection may be held at either end by an IPv6 socket that
// serves IPv4 too (its addresses then read ::ffff:a.b.c.d): such an end is
// looked up as the IPv4 end it is, in whichever family and table its
// socket has.
// No state is kept; any thread.
#pragma once

#include <string>

#include "platform/net.h"

namespace platform {

// The other end of a connection. found is false, with a reason, when the
// kernel shows no such socket (the connection is not TCP over IP, is gone,
// or neither sock_diag nor the tables can be read: readable is then false
// too). inode is 0 for a socket that no process holds yet (a connection
// still in its listener's queue, not accepted).
struct SocketOwner {
  bool found = false;
  bool readable = true;
  unsigned uid = 0;
  unsigned long long inode = 0;
  std::string reason;
};

SocketOwner OtherEndOwner(const Socket& connection);

// This process's effective user id.
unsigned EffectiveUser();

// The name of an account for a message: the password database's name, or
// "uid N" when it has none.
std::string AccountName(unsigned uid);

// The account as a message names a holder: "this account (alice, uid
// 1000)" for this process's effective user, else "another account
// (nobody, uid 65534)"; the name left out when the database has none.
std::string AccountPhrase(unsigned uid);

// The password database's name of the account alone; "" when it has none.
std::string AccountLoginName(unsigned uid);

// The tables' own reading, for the tests and for where sock_diag is known
// to be wanting: the row of /proc/net/tcp or tcp6 whose local end is the
// connection's remote end and the other way round.
SocketOwner OtherEndOwnerFromTables(const Socket& connection);

}  // namespace platform
