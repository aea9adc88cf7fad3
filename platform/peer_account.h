// Whether an accepted connection is a loopback peer: a peer this resident
// trusts as its own user. An address in 127.0.0.0/8 or ::1 says only that
// the peer runs on this machine; on a machine with more than one account,
// any of them can connect there. So a loopback peer is one whose address
// counts as loopback (CountsAsLoopbackPeer) AND whose socket, as the kernel
// shows it, a process of this process's effective user holds. Every door
// (routes, WebSocket chat, long polls, connection slots) reads the one flag
// decided here when the connection is accepted; none decides again.
//
// What the kernel cannot tell is decided as outside (fail closed): the
// tables cannot be read, the other end is not shown, or it is shown with no
// process holding it (inode 0: its maker sent a request and closed it
// before the accept). Such a socket soon becomes the kernel's closing stub,
// which reports uid 0 whoever made it: taken at its word it would pass for
// a resident that runs as root.
// No state but the once-only notices; any thread.
#pragma once

#include <string>

#include "platform/net.h"
#include "platform/socket_owner.h"

namespace platform {

// What an accepted peer is, from its address and its socket's owner.
enum class PeerKind {
  kThisAccount,     // loopback address, held by this account: a loopback peer
  kOutsideAddress,  // not a loopback address (or narrowed away by the test setting)
  kOtherAccount,    // loopback address, held by a process of another account
  kNotShown,        // loopback address, the kernel shows no process holding it
  kUnreadable,      // loopback address, neither sock_diag nor the tables answer
};

// The pure decision, for the accept and for the tests: loopbackAddress is
// CountsAsLoopbackPeer of the peer's address, account the user the peer
// must be.
PeerKind ClassifyPeer(bool loopbackAddress, const SocketOwner& owner, unsigned account);

// Whether the accepted connection from peerAddress is a loopback peer of
// this account (ClassifyPeer gives kThisAccount). Costs one sock_diag
// round-trip for a loopback address (the tables are read only where
// sock_diag is wanting), nothing for another. The first peer of each kind
// that is refused on its account or for want of an answer is named in one
// line on standard error ("Marrowin: …"), never again in this process.
bool IsLoopbackPeerOfThisAccount(const Socket& connection, const std::string& peerAddress);

}  // namespace platform
