// One HTTP/1.1 request as the connection thread reads it, and the helpers
// that every route handler uses to look into it. One request per
// connection: no keep-alive, no chunked bodies.
#pragma once

#include <cstdint>
#include <string>

namespace platform {
class Socket;
}

// Limits and times of one connection.
inline constexpr size_t kReceiveChunk = 4096;
inline constexpr size_t kHeadLimit = 65536;             // tested before each append
inline constexpr std::uint64_t kBodyLimit = 33554432;   // 32 MiB, largest Content-Length
inline constexpr int kRequestReceiveTimeoutMs = 15000;
inline constexpr int kSendTimeoutMs = 5000;
inline constexpr int kDrainTimeoutMs = 2000;

struct HttpRequest {
  std::string head;    // request line and header lines, up to and including CR LF CR LF
  std::string method;  // first word, case-sensitive
  std::string path;    // second word before its first "?", not decoded
  std::string query;   // second word after its first "?"
  std::string body;    // POST only: exactly Content-Length bytes
  std::string rest;    // bytes after the head (a WebSocket's first frames)
  std::string peerAddress;
  bool loopback = false;          // peer in 127.0.0.0/8 or ::1
  // The connection the request came on, for a handler that sends interim
  // answers before its one answer (the console door's keep-alive); null
  // for a request built by hand.
  const platform::Socket* socket = nullptr;
  std::uint16_t serverPort = 0;   // the port this server serves (own origin)
};

enum class ReadOutcome {
  kComplete,    // dispatch it
  kDrop,        // close without an answer (silence, oversize head or body)
  kShortBody,   // the peer stopped before its announced body: answer 400
};

// Reads one request from the socket into request (head, method, path, query,
// body, rest). Sets the 15 s receive time-out first and clears it (0) once
// the request is complete. request.peerAddress, loopback and serverPort are
// left for the caller.
ReadOutcome ReadHttpRequest(const platform::Socket& socket, HttpRequest& request);

// The value of the first header line of that name (given in lower case),
// with leading blanks removed; empty when absent.
std::string FindHeader(const std::string& head, const std::string& lowerName);

// The decoded value ("+" a blank, %XY the byte) of the first parameter of
// that name in a query string or form body; empty when absent.
std::string GetParam(const std::string& text, const std::string& name);
