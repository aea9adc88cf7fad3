// Who took a connection this process opened to a loopback port, as the
// kernel tells it, for a client that must know that one named process is
// at the other end before it sends anything that matters. Nothing the other
// end sends takes part: the socket's account comes from the kernel
// (socket_owner.h), its holders from /proc (proc_sockets.h), and the named
// process is looked at through one handle of its /proc folder, so a process
// that ended, or a pid another process took over, never passes.
// No state is kept; any thread.
#pragma once

#include <string>

#include "platform/marked_processes.h"
#include "platform/net.h"

namespace platform {

struct ConnectionHolder {
  enum class Verdict {
    kNamedProcess,    // the named process holds the other end: proven
    kAnotherAccount,  // the other end is a socket of another account (uid)
    kOtherProcess,    // a socket of this account that the named process does not hold:
                      // pid and program of a process that holds it, pid 0 when none was found
    kNotAccepted,     // the listener did not take the connection in time (nothing answers)
    kUnknown,         // the kernel does not say (reason)
  };
  Verdict verdict = Verdict::kUnknown;
  unsigned uid = 0;
  int pid = 0;
  std::string program;  // the holder's command name ("comm"); empty when unreadable
  std::string reason;
};

// Waits up to acceptWaitMs for the listener to accept the connection (a
// socket still in its queue belongs to no process yet), then answers who
// holds the other end. `named` with pid 0 names nobody.
ConnectionHolder FindConnectionHolder(const Socket& connection, const ProcessIdentity& named, int acceptWaitMs);

}  // namespace platform
