// The roads on which this process becomes the resident of its port, or the
// version-control keeper without one. Each installs the shutdown signals,
// claims the port, builds the engine, opens the interpreter bridge, starts
// the server, brings the enrolled directories back on a thread of their own
// and waits in the tray loop; at the end the bridge is closed, then that
// thread joined, then the engine destroyed. Each returns the process's exit
// code.
#pragma once

#include <cstdint>

#include "cli/front_words.h"

// "boot" and "boot gui", the form a client starts: ends at once with 0 and
// no output when another resident holds the port's instance claim; holds
// every address of the port (server.h ReserveServerPort) before it claims
// the data root, waiting up to 15 s for an address that another process
// holds, and ends with 1 (a line on standard error naming the address and
// its holder, the data root never claimed) when it stays held; ends with 1
// when the server never answers its own health probe (1300 probes 100 ms
// apart); "boot gui" then opens the browser on the UI. startReport (-1:
// none) is the descriptor of the starter's pipe (platform/start_report.h):
// every line that ends the road with 1 goes there too, and the pipe is
// closed without a word once the resident answers its own probe.
int RunBootResident(std::uint32_t port, bool openUi, int startReport);

// A gui word or a line with "gui:start" or "orchestration:start": says that
// a resident already runs when the port is held (a gui word opens the
// browser on it instead when it can), else holds the port's addresses as
// "boot" does (ending with 1 and a line on standard error that names the
// holder when one stays held) and serves and prints where. The
// enrolled directories come back when startVersionControl is set, their
// progress lines on standard output.
int RunInteractiveResident(std::uint32_t port, ServerRoad road, bool startVersionControl);

// A line whose only server word is "vc:start": the engine and the enrolled
// directories (progress on standard output), kept alive without a server or
// a claim of a port until the process is killed; ends with 1 (a line on
// standard error) when another engine holds the data root.
[[noreturn]] void RunVersionControlKeeper();
