// Whether the other end of a loopback connection is a person's own front
// door, as this process finds it in the kernel's tables: nothing the peer
// sends (a header, a name) takes part. The peer's socket is looked up by
// the connection's two addresses in /proc/net/tcp or /proc/net/tcp6, and
// the processes that hold it by the socket's inode in /proc/<pid>/fd.
#pragma once

#include <string>
#include <vector>

#include "platform/net.h"

namespace platform {

// The answer, with why not when it is no.
struct TerminalPeer {
  bool proven = false;
  std::string reason;
};

// Proven when the connection is a loopback TCP connection (CountsAsLoopbackPeer)
// whose other end is held by at least one process, and every process that
// holds it:
// - is another process than this one (a connection this process opened to
//   itself speaks for whoever asked it to, not for a person);
// - runs as this process's effective user (real and effective user ids);
// - runs one of the program files (the same device and inode: a link or
//   a copy elsewhere is another file; a path that cannot be read counts
//   for nothing);
// - has a terminal as standard input: a character device of the
//   pseudo-terminal slaves' or the virtual terminals' major numbers.
// Every process is checked through one handle of its /proc folder, which
// stays bound to that process, and must still hold the socket after the
// checks: a process that ends meanwhile, or a pid another process takes
// over, fails the check rather than passing it. A socket passed on to other
// programs makes them holders too, so each of them must pass.
// Reads every process's descriptor list: call it when the answer is needed,
// not for every request.
TerminalPeer CheckTerminalPeer(const Socket& connection, const std::vector<std::string>& programs);

}  // namespace platform
