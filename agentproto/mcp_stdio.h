// The MCP transports over standard input and output: one JSON-RPC message
// per input line, one reply per output line, nothing else ever written to
// standard output. The server answers each line in this process; the bridge
// hands each line to the resident's /mcp door. Both run single-threaded on
// the caller's thread, one line at a time, until the input ends, and return
// the exit code 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/net.h"

// Longest accepted input line; a longer one is read to its end, dropped and
// answered with the -32700 parse error.
inline constexpr std::size_t kMcpLineLimit = 33554432;

// Reads lines with read (which returns what is there, 0 at the end, -1 on
// an error: both end the loop) — LF-ended, CR and LF cut from the end, empty
// lines skipped, a last line without LF still handled — and runs each with
// handle through an McpLineRunner (so handle must be thread-safe): each
// non-empty reply is written, followed by one LF, to out, flushed after
// each. Returns once every line has been answered.
int RunMcpLineLoop(long (*read)(char* buffer, std::size_t size), std::FILE* out,
                   std::string (*handle)(const std::string& line, void* context), void* context);

// The server transport: installs the MCP bridge, then answers every line
// with HandleMcpMessage, acting for the worker bot when one is named
// (already checked).
int McpStdioServer(const std::string& workerBot = std::string());

// The bridge transport: every line is one POST /mcp to the resident of the
// port, marked "X-Mrw-Protocol: mcp" so the resident answers it as MCP
// whatever it holds (callerFolder, percent-encoded, goes along as X-Mrw-Cwd
// when not empty; a worker bot, already checked, as X-Mrw-Worker). Every
// request is answered: when the resident cannot be reached or its answer is
// broken, the reply is the -32603 error with the request's id; a
// notification gets nothing. A line is never sent twice.
int McpStdioBridge(std::uint16_t port, const std::string& callerFolder = std::string(),
                   const std::string& workerBot = std::string());

// What one POST to the resident brought back.
struct LoopbackAnswer {
  bool complete = false;  // a status line, the head and the whole body arrived
  int status = 0;
  std::string body;
};

// POSTs to 127.0.0.1 at the port over one connection kept between them, so
// that a bridged line pays no connect. The connection is opened again when
// it has been idle near the resident's limit, when the resident closed it,
// and after any failure; a request is never sent twice. One thread at a
// time.
class LoopbackConnection {
 public:
  explicit LoopbackConnection(std::uint16_t port) : port_(port) {}
  LoopbackAnswer Post(const std::string& path, const std::string& body, const std::string& extraHeaders);

 private:
  const std::uint16_t port_;
  platform::Socket socket_;
  std::chrono::steady_clock::time_point lastUse_;
};

// The reply the bridge gives for a line the resident did not answer: the
// JSON-RPC envelope's reply with the -32603 error for every request of the
// line (an array for a batch), "" when the line holds only notifications.
std::string UnansweredReply(const std::string& line);
