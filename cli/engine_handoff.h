// How the lean `mw` front door hands a command line to the full program
// beside it ("mw-engine"): every road but forwarding a line to the resident
// (server words, the local road, mcp, mterm, help) runs there. The door
// links only what forwarding needs, so a forwarded line never pays for
// loading the TLS, HTTP and search libraries the resident uses.
#pragma once

// The engine's file name, in the folder of the front door.
inline constexpr const char kEngineFileName[] = "mw-engine";

// First argument the door puts before the original arguments when it tried
// the resident and none could be reached: the engine ends that road
// (owner_retry.h: the line runs locally only on a data root without a
// resident). The next argument is the number of a descriptor holding the
// piped line the door read but could not deliver, or "-" when there is
// none; the rest of the piped input is still unread on standard input. The
// one after is why no resident took the line, the character of its
// Unreached value (resident_client.h).
inline constexpr const char kResidentUnreachableArg[] = "--resident-unreachable";
