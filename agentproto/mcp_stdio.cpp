#include "agentproto/mcp_stdio.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_line_runner.h"
#include "platform/net.h"
#include "platform/process.h"
#include "support/caller_context.h"

namespace {

// Connecting and sending wait at most this long; once a line is sent it may
// be running, so its answer is awaited as long as the client road awaits a
// forwarded command line.
constexpr int kConnectTimeoutMs = 4000;
constexpr int kAnswerTimeoutMs = 300000;

// Lines run on the line runner's threads: the worker bot they act for is
// set around each one.
std::string ServeLine(const std::string& line, void* workerBot) {
  CallerContext::WorkerScope acting(*static_cast<const std::string*>(workerBot));
  return HandleMcpMessage(line);
}

// A kept connection idle this long is not trusted to be open still: the
// resident closes idle connections after five seconds.
constexpr auto kReuseWithin = std::chrono::seconds(3);

// The resident of the port, reached over kept connections: one per line
// in flight, so lines that run side by side never share one.
class BridgeTarget {
 public:
  BridgeTarget(std::uint16_t port, std::string headers) : port_(port), headers_(std::move(headers)) {}

  LoopbackAnswer Post(const std::string& body) {
    std::unique_ptr<LoopbackConnection> connection;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!idle_.empty()) {
        connection = std::move(idle_.back());
        idle_.pop_back();
      }
    }
    if (!connection) connection = std::make_unique<LoopbackConnection>(port_);
    LoopbackAnswer answer = connection->Post("/mcp", body, headers_);
    std::lock_guard<std::mutex> hold(mutex_);
    idle_.push_back(std::move(connection));
    return answer;
  }

 private:
  const std::uint16_t port_;
  const std::string headers_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<LoopbackConnection>> idle_;  // guarded by mutex_
};

std::string BridgeLine(const std::string& line, void* context) {
  BridgeTarget& target = *static_cast<BridgeTarget*>(context);
  LoopbackAnswer answer = target.Post(line);
  bool replied = answer.complete && (answer.status == 200 || answer.status == 400 || answer.status == 403);
  if (answer.complete && answer.status == 202) return std::string();
  if (!replied || answer.body.empty()) return UnansweredReply(line);
  // One message per output line, whatever the door sent.
  std::string body = answer.body;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  return body.find_first_of("\r\n") == std::string::npos ? body : UnansweredReply(line);
}

// The methods of a resident that did not answer: every request is -32603.
std::optional<JsonRpcOutcome> NoResident(const JsonRpcRequest&) {
  return JsonRpcOutcome::Error(kJsonRpcInternalError, "the resident did not answer");
}

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The answer on the socket: its head, then the body its Content-Length
// announces (or everything up to the close when it announces none).
// keepOpen tells whether the connection may carry another request.
LoopbackAnswer ReceiveAnswer(const platform::Socket& socket, bool& keepOpen) {
  LoopbackAnswer answer;
  keepOpen = false;
  std::string raw;
  char piece[8192];
  long n = 0;
  std::size_t headEnd = std::string::npos, length = std::string::npos;
  while (length == std::string::npos || raw.size() - (headEnd + 4) < length) {
    if ((n = platform::Receive(socket, piece, sizeof piece)) <= 0) break;
    raw.append(piece, static_cast<std::size_t>(n));
    if (headEnd != std::string::npos || (headEnd = raw.find("\r\n\r\n")) == std::string::npos) continue;
    std::string head = LowerCase(raw.substr(0, headEnd + 2));
    std::size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
    keepOpen = at != std::string::npos && head.find("\r\nconnection: keep-alive\r\n") != std::string::npos;
  }
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return answer;
  answer.status = std::atoi(raw.c_str() + 9);
  answer.body = raw.substr(headEnd + 4);
  answer.complete = length == std::string::npos ? n == 0 : answer.body.size() == length;
  keepOpen = keepOpen && answer.complete;
  return answer;
}

}  // namespace

int RunMcpLineLoop(long (*read)(char*, std::size_t), std::FILE* out, std::string (*handle)(const std::string&, void*),
                   void* context) {
  McpLineRunner runner(out, handle, context);
  std::string line;
  bool oversize = false;
  char buffer[65536];
  auto finish = [&] {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (oversize) runner.Write(JsonRpcError("null", kJsonRpcParseError, "parse error"));
    else if (!line.empty()) runner.Run(std::move(line));
    line.clear();
    oversize = false;
  };
  for (;;) {
    long got = read(buffer, sizeof buffer);
    if (got <= 0) break;
    const std::size_t n = static_cast<std::size_t>(got);
    std::size_t start = 0;
    while (start < n) {
      const char* newline = static_cast<const char*>(std::memchr(buffer + start, '\n', n - start));
      std::size_t end = newline ? static_cast<std::size_t>(newline - buffer) : n;
      if (!oversize) {
        if (line.size() + (end - start) > kMcpLineLimit) {
          oversize = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(buffer + start, end - start);
        }
      }
      if (!newline) break;
      finish();
      start = end + 1;
    }
  }
  if (!line.empty() || oversize) finish();
  return 0;
}

int McpStdioServer(const std::string& workerBot) {
  InitMcpBridge();
  return RunMcpLineLoop(platform::ReadStandardInput, stdout, ServeLine, const_cast<std::string*>(&workerBot));
}

int McpStdioBridge(std::uint16_t port, const std::string& callerFolder, const std::string& workerBot) {
  // The resident answers the lines as MCP whatever they hold, as this
  // process would: the stdio road speaks MCP only.
  std::string headers = "X-Mrw-Protocol: mcp\r\n";
  if (!callerFolder.empty()) headers += "X-Mrw-Cwd: " + callerFolder + "\r\n";
  if (!workerBot.empty()) headers += "X-Mrw-Worker: " + workerBot + "\r\n";
  BridgeTarget target(port, std::move(headers));
  return RunMcpLineLoop(platform::ReadStandardInput, stdout, BridgeLine, &target);
}

LoopbackAnswer LoopbackConnection::Post(const std::string& path, const std::string& body,
                                        const std::string& extraHeaders) {
  const auto now = std::chrono::steady_clock::now();
  if (socket_.Valid() && now - lastUse_ > kReuseWithin) socket_.Close();
  if (!socket_.Valid()) {
    socket_ = platform::ConnectLoopback(port_, kConnectTimeoutMs);
    if (!socket_.Valid()) return LoopbackAnswer();
    platform::SetReceiveTimeout(socket_, kAnswerTimeoutMs);
  }
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        extraHeaders + "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: keep-alive\r\n\r\n" + body;
  bool keepOpen = false;
  LoopbackAnswer answer;
  if (platform::SendAll(socket_, request)) answer = ReceiveAnswer(socket_, keepOpen);
  if (!keepOpen) socket_.Close();
  lastUse_ = std::chrono::steady_clock::now();
  return answer;
}

std::string UnansweredReply(const std::string& line) { return HandleJsonRpcText(line, NoResident); }
