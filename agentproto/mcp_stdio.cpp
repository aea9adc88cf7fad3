#include "agentproto/mcp_stdio.h"

#include <cstdlib>
#include <cstring>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "platform/net.h"
#include "platform/process.h"

namespace {

// Connecting and sending wait at most this long; once a line is sent it may
// be running, so its answer is awaited as long as the client road awaits a
// forwarded command line.
constexpr int kConnectTimeoutMs = 4000;
constexpr int kAnswerTimeoutMs = 300000;

std::string ServeLine(const std::string& line, void*) { return HandleMcpMessage(line); }

struct BridgeTarget {
  std::uint16_t port;
  std::string headers;
};

std::string BridgeLine(const std::string& line, void* context) {
  const BridgeTarget& target = *static_cast<BridgeTarget*>(context);
  LoopbackAnswer answer = PostLoopback(target.port, "/mcp", line, target.headers);
  bool replied = answer.complete && (answer.status == 200 || answer.status == 400 || answer.status == 403);
  if (answer.complete && answer.status == 202) return std::string();
  if (!replied || answer.body.empty()) return UnansweredReply(line);
  // One message per output line, whatever the door sent.
  std::string body = answer.body;
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  return body.find_first_of("\r\n") == std::string::npos ? body : UnansweredReply(line);
}

// The -32603 error of one message, "" for a notification or a message that
// would get no answer.
std::string UnansweredMessage(const JsonValue& message) {
  const JsonValue* id = JsonObjectMember(message, "id");
  const JsonValue* method = JsonObjectMember(message, "method");
  if (id == nullptr) return std::string();
  if (method != nullptr && method->kind == JsonValue::kString && method->text.compare(0, 14, "notifications/") == 0)
    return std::string();
  return JsonRpcError(JsonScalarText(id), -32603, "the resident did not answer");
}

std::size_t ContentLength(const std::string& head) {
  std::string lower;
  for (char c : head) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return std::string::npos;
  return std::strtoull(lower.c_str() + at + 17, nullptr, 10);
}

}  // namespace

int RunMcpLineLoop(long (*read)(char*, std::size_t), std::FILE* out, std::string (*handle)(const std::string&, void*),
                   void* context) {
  std::string line;
  bool oversize = false;
  char buffer[65536];
  auto finish = [&] {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::string reply;
    if (oversize) reply = JsonRpcError("null", -32700, "parse error");
    else if (!line.empty()) reply = handle(line, context);
    if (!reply.empty()) {
      std::fwrite(reply.data(), 1, reply.size(), out);
      std::fputc('\n', out);
      std::fflush(out);
    }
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

int McpStdioServer() {
  InitMcpBridge();
  return RunMcpLineLoop(platform::ReadStandardInput, stdout, ServeLine, nullptr);
}

int McpStdioBridge(std::uint16_t port, const std::string& callerFolder) {
  BridgeTarget target{port, callerFolder.empty() ? std::string() : "X-Mrw-Cwd: " + callerFolder + "\r\n"};
  return RunMcpLineLoop(platform::ReadStandardInput, stdout, BridgeLine, &target);
}

LoopbackAnswer PostLoopback(std::uint16_t port, const std::string& path, const std::string& body,
                            const std::string& extraHeaders) {
  LoopbackAnswer answer;
  platform::Socket socket = platform::ConnectLoopback(port, kConnectTimeoutMs);
  if (!socket.Valid()) return answer;
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                        extraHeaders + "Content-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
  if (!platform::SendAll(socket, request)) return answer;
  platform::ShutdownSend(socket);
  platform::SetReceiveTimeout(socket, kAnswerTimeoutMs);
  // Read until the peer closes, or until the body its Content-Length
  // announces is whole (no need to wait for the close then).
  std::string raw;
  char piece[8192];
  long n;
  std::size_t headEnd = std::string::npos, length = std::string::npos;
  while ((n = platform::Receive(socket, piece, sizeof piece)) > 0) {
    raw.append(piece, static_cast<std::size_t>(n));
    if (headEnd == std::string::npos && (headEnd = raw.find("\r\n\r\n")) != std::string::npos)
      length = ContentLength(raw.substr(0, headEnd + 2));
    if (length != std::string::npos && raw.size() - (headEnd + 4) >= length) break;
  }
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return answer;
  answer.status = std::atoi(raw.c_str() + 9);
  answer.body = raw.substr(headEnd + 4);
  answer.complete = length == std::string::npos || answer.body.size() == length;
  return answer;
}

std::string PostLoopbackJson(std::uint16_t port, const std::string& path, const std::string& body) {
  return PostLoopback(port, path, body, "").body;
}

std::string UnansweredReply(const std::string& line) {
  JsonReader reader(line);
  JsonValue value = ParseJsonValue(reader);
  if (!reader.ok) return JsonRpcError("null", -32603, "the resident did not answer");
  if (value.kind != JsonValue::kArray) return UnansweredMessage(value);
  std::string replies;
  for (const JsonValue& element : value.items) {
    std::string reply = UnansweredMessage(element);
    if (!reply.empty()) replies += (replies.empty() ? "" : ",") + reply;
  }
  return replies.empty() ? std::string() : "[" + replies + "]";
}
