// One accepted connection, served on a thread of its own: read the request,
// answer it through the route table, half-close, drain and close. A local
// client that asks to keep the connection has its next request read on it
// instead, until it stops asking or stays idle past kKeepAliveIdleMs.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Socket;
}

// Owns the socket. peerAddress is numeric; loopback is the accept's verdict
// (AcceptedConnection::loopback: a loopback address held by this account);
// serverPort is the port this server serves.
void HandleConnection(platform::Socket socket, const std::string& peerAddress, bool loopback,
                      std::uint16_t serverPort);
