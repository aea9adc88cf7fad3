// Who holds the other end of a loopback connection, judged one way whichever
// end this process holds: a connection a listener of it accepted, and one
// it opened to a server on this machine. An address in 127.0.0.0/8, ::1 or
// ::ffff:127.0.0.0/104 says only that the other end runs on this machine;
// on a machine with more than one account, any of them can listen or
// connect there. So the other end counts as this account's only when its
// socket, as the kernel shows it, is held by a process of this process's
// effective user (or, for a connection this process opened, of an account
// the caller names).
//
// Accepted: a loopback peer is one whose address counts as loopback
// (CountsAsLoopbackPeer) AND that this account holds. Every door (routes,
// WebSocket chat, long polls, connection slots) reads the one flag decided
// here when the connection is accepted; none decides again.
// Opened: a client sends nothing on a connection to a loopback address
// (IsLoopbackAddress of the address actually connected, whatever host name
// was typed) unless its other end is held by this account or a named one.
// A connection to an address outside loopback is not judged: the kernel
// has nothing to say about the holder of a socket on another machine.
//
// What the kernel cannot tell is decided against the other end (fail
// closed): the tables cannot be read, the other end is not shown, or it is
// shown with no process holding it (inode 0: its maker sent a request and
// closed it before the accept, or a server has not accepted yet). Such a
// socket soon becomes the kernel's closing stub, which reports uid 0
// whoever made it: taken at its word it would pass for a resident that
// runs as root.
// No state but the once-only notices; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"
#include "platform/socket_owner.h"

namespace platform {

// What the other end is, from its address and its socket's owner.
enum class PeerKind {
  kThisAccount,     // loopback address, held by this account
  kNamedAccount,    // loopback address, held by an account the caller names besides this one
  kOutsideAddress,  // not a loopback address (or narrowed away by the test setting)
  kOtherAccount,    // loopback address, held by a process of another account
  kNotShown,        // loopback address, the kernel shows no process holding it
  kUnreadable,      // loopback address, neither sock_diag nor the tables answer
};

// The pure decision, for the judgement and for the tests: loopbackAddress
// says whether the other end's address counts as loopback, account is the
// user that counts as this one, named the other accounts the caller takes.
PeerKind ClassifyPeer(bool loopbackAddress, const SocketOwner& owner, unsigned account,
                      const std::vector<unsigned>& named = {});

// Which end of the connection this process holds.
enum class ConnectionSide {
  kAccepted,  // a listener of this process accepted it: the other end is a client
  kOpened,    // this process connected: the other end is a server
};

// The other end of a connection as judged.
struct OtherEnd {
  std::string address;  // numeric, as the kernel shows it ("127.0.0.1", "::1", "::ffff:127.0.0.1")
  std::uint16_t port = 0;
  PeerKind kind = PeerKind::kNotShown;
  SocketOwner owner;
};

// The one judgement of a connection, from the kernel's view of its socket.
// Accepted: named is ignored (only this account's peers are loopback
// peers) and nothing is waited for. Opened: a server's socket belongs to
// no process until it accepts; the judgement waits up to acceptWaitMs for
// that, asking the kernel again at growing intervals. Costs one sock_diag
// round-trip for a loopback address (the tables are read only where
// sock_diag is wanting), nothing for another.
OtherEnd JudgeOtherEnd(const Socket& connection, ConnectionSide side, const std::vector<unsigned>& named = {},
                       int acceptWaitMs = 0);

// Whether the accepted connection is a loopback peer of this account
// (JudgeOtherEnd of the accepted side gives kThisAccount). The first peer
// of each kind that is refused on its account or for want of an answer is
// named in one line on standard error ("Marrowin: …"), never again in this
// process.
bool IsLoopbackPeerOfThisAccount(const Socket& connection);

// The command name of a process that holds the socket of the inode, for a
// message; "" when none is seen (this account may read the descriptors of
// its own processes only, unless it is root).
std::string SocketHolderProgram(unsigned long long inode);

}  // namespace platform
