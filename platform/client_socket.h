// What the console clients of other peers need of the system: a TCP
// connection to a named IPv4 host, random bytes from the kernel, the
// computer's name, and typing without echo.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/net.h"

namespace platform {

// Why ConnectTcp4 gave no socket.
enum class ConnectFailure { kNone, kNoSocket, kUnresolved, kRefused };

// A connected IPv4 TCP stream socket (close-on-exec): a dotted address is
// used as it stands, any other host is resolved and its first IPv4 address
// taken. On failure the socket is invalid, *failure says at which step and
// *errorNumber holds errno (connect and socket) or 0.
Socket ConnectTcp4(const std::string& host, std::uint16_t port, ConnectFailure* failure, int* errorNumber);

// Fills the buffer from the kernel's random source (getrandom); false when
// it cannot (the buffer is then not to be used).
bool SystemRandomBytes(void* buffer, std::size_t size);

// The host name (gethostname); empty when it cannot be read.
std::string ComputerName();

// Turns the echo of standard input off or on when it is a terminal; true
// when standard input is a terminal and the change was made.
bool SetStandardInputEcho(bool on);

}  // namespace platform
