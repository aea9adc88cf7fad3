// The TCP port this process's resident serves on, for texts that send a
// person to its pages; 0 while the process serves none (the local road, a
// test). Set once by the server start; read from any thread.
//
// The port of "my resident": the one this process serves, else the one its
// command line named ("--port", set by the front end before other threads
// start), for the words that act for a resident without being it (the
// Claude Code setup runs in the caller's process and registers the
// resident of its port). 0 when neither is known.
#pragma once

#include <cstdint>

void SetServedPort(std::uint32_t port);
std::uint32_t ServedPort();

void SetNamedPort(std::uint32_t port);
std::uint32_t OwnResidentPort();
