// Who took a connection this process opened to a loopback port, as the
// kernel tells it, for a client that must know that one named process is
// at the other end before it sends anything that matters. Nothing the other
// end sends takes part: the socket's account comes from the kernel
// (socket_owner.h), the port's listeners too (port_listeners.h), its
// holders from /proc (proc_sockets.h), and the named process is looked at
// through one handle of its /proc folder, so a process that ended, or a
// pid another process took over, never passes.
// No state is kept; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/marked_processes.h"
#include "platform/net.h"

namespace platform {

struct ConnectionHolder {
  enum class Verdict {
    kNamedProcess,    // the named process (by its listeners, or by its pid) holds the other end: proven
    kAnotherAccount,  // the other end, or a listener that could have taken it, is a socket of
                      // another account (uid)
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

// What names the process that should hold the other end. `listeners` are
// the inodes of the sockets it listens on (port_listeners.h): when there
// are any, it holds the other end when the connection's end is a socket of
// this account and every socket listening where the connection went
// (port_listeners.h TakesLoopbackIpv4) is one of them. That needs
// no look at the process, so it holds from another pid or user namespace
// of this network namespace, where its /proc folder is out of reach.
// Without listeners, the process `process` names (pid 0: nobody) must hold
// the other end's socket itself.
struct NamedHolder {
  ProcessIdentity process;
  std::vector<unsigned long long> listeners;
};

// Waits up to acceptWaitMs for the listener to accept the connection (a
// socket still in its queue belongs to no process yet), then answers who
// holds the other end. The connection is one to 127.0.0.1 (ConnectLoopback).
ConnectionHolder FindConnectionHolder(const Socket& connection, const NamedHolder& named, int acceptWaitMs);

}  // namespace platform
