// The resident's HTTP server: listeners on loopback, or on every IPv4
// interface when the chat is open to the network (server/listen_plan.h);
// one thread per connection, one request per connection. The front end installs
// the interpreter bridge (support/interpreter_bridge.h) and then calls
// StartServer; the server's own start-up runs on the server thread.
#pragma once

#include <cstdint>
#include <string>

// Starts RunServer on a detached thread and returns at once; the port may
// answer only later (the bind is retried for up to 120 s).
void StartServer(std::uint32_t port);

// Binds the port's listeners once, as RunServer would, and keeps them for
// the RunServer of that port, which then binds nothing itself: a caller
// that must not go on without its port (the "boot" road) learns at once
// whether it has it. False, with the bind's error number in *error, when
// the port is taken; nothing is kept then. Called before StartServer.
bool ReserveServerPort(std::uint32_t port, int* error);

// The body of the server thread: data folders, the listener (the reserved
// one, else bound now with the bind retried every 500 ms for up to 120 s),
// then the accept loop, which never ends.
// Returns 1 when start-up fails (with a "chat: " line on standard error);
// the process then runs on without a server.
int RunServer(std::uint32_t port);

// The port the server serves (9999 until RunServer sets it).
std::uint32_t ServerPort();

// The executable's folder, where pages and the manual are looked up; set by
// RunServer before the first connection is served.
std::string WebRoot();
