// Which interfaces the resident's listener serves, as the server decided it
// at start-up, for whoever reports it (fsstat:vcstatus). Set once by the
// server thread before it accepts; read by any thread.
#pragma once

#include <string>

// "loopback" (127.0.0.1 and ::1), "all" (every IPv4 interface), or "" in a
// process that serves no port.
void NoteListenScope(const std::string& word);
std::string ListenScope();
