// The resident's HTTP server: listeners on 127.0.0.1, or on every IPv4
// interface when the chat is open to the network (server/listen_plan.h),
// and on [::1] in both cases, so that both of its origins
// (http://127.0.0.1:P and http://localhost:P) reach it and nothing else;
// one thread per connection, one request per connection. The front end installs
// the interpreter bridge (support/interpreter_bridge.h) and then calls
// StartServer; the server's own start-up runs on the server thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net.h"

// Starts RunServer on a detached thread and returns at once; the port may
// answer only later (without a reservation the bind is retried for up to
// 120 s).
void StartServer(std::uint32_t port);

// What one try to hold the port's addresses found.
struct PortReservation {
  bool held = false;
  // Held: the inodes of the listening sockets (for the resident's record).
  std::vector<unsigned long long> listeners;
  // Not held: the address that another socket holds (support/port_holder.h
  // names who), and the bind's error number.
  platform::ListenAddress taken = platform::ListenAddress::kLoopbackIpv4;
  int error = 0;
};

// Binds every address of the port, as RunServer would, and keeps the
// sockets for the RunServer of that port, which then binds nothing itself:
// a resident that must not go on without its addresses learns at once
// whether it has them. [::1] is held in every listen plan; only a machine
// without IPv6 loopback goes without it. When any address is taken
// (another socket listens there) nothing is kept. The sockets do not
// listen yet: until ListenOnReservedPort, a connection is refused as when
// nothing holds the port, never left waiting in a queue nobody takes.
PortReservation ReserveServerPort(std::uint32_t port);

// The reserved sockets of the port start listening; called once the
// resident is about to serve (before StartServer). Until then another
// socket could bind an address beside a reserved one and listen first: the
// listen then fails, the reservation is dropped, and the result says which
// address is taken, as ReserveServerPort's would. Not held either when
// nothing was reserved for the port.
PortReservation ListenOnReservedPort(std::uint32_t port);

// The body of the server thread: data folders, the listeners (the reserved
// ones, listening since ListenOnReservedPort, else bound and listening now,
// tried every 500 ms for up to 120 s), then the accept loop, which never
// ends.
// Returns 1 when start-up fails (with a "chat: " line on standard error);
// the process then runs on without a server.
int RunServer(std::uint32_t port);

// The port the server serves (9999 until RunServer sets it).
std::uint32_t ServerPort();

// The executable's folder, where pages and the manual are looked up; set by
// RunServer before the first connection is served.
std::string WebRoot();
