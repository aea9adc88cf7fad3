#include "agentproto/json_rpc.h"

#include "agentproto/mcp_methods.h"
#include "agentproto/mcp_resources.h"
#include "support/utf8.h"

namespace {

// The methods the envelope knows, each building its result from params.
struct McpMethodRow {
  const char* method;
  std::string (*build)(const JsonValue* params);
};

const McpMethodRow kMcpMethods[] = {
    {"initialize", McpInitialize},
    {"ping", McpEmptyResult},
    {"logging/setLevel", McpEmptyResult},
    {"tools/list", McpToolsList},
    {"tools/call", McpToolsCall},
    {"completion/complete", McpCompletionComplete},
    {"resources/list", McpResourcesList},
    {"resources/templates/list", McpResourceTemplatesList},
    {"resources/subscribe", McpEmptyResult},
    {"resources/unsubscribe", McpEmptyResult},
    {"prompts/list", McpPromptsList},
    {"prompts/get", McpPromptsGet},
};

}  // namespace

std::string JsonRpcResult(const std::string& idText, const std::string& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"result\":" + result + "}";
}

std::string JsonRpcError(const std::string& idText, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + QuoteJsonString(message) + "}}";
}

std::string DispatchMcpMethod(const JsonValue& message) {
  const JsonValue* id = JsonObjectMember(message, "id");
  const std::string idText = JsonScalarText(id);
  const JsonValue* method = JsonObjectMember(message, "method");
  if (method == nullptr || method->kind != JsonValue::kString)
    return id ? JsonRpcError(idText, -32600, "invalid request: missing method") : std::string();
  const std::string& name = method->text;
  if (name.compare(0, 14, "notifications/") == 0) return std::string();
  const JsonValue* params = JsonObjectMember(message, "params");
  // The one method that may answer with an error of its own.
  if (name == "resources/read") return McpResourcesRead(idText, params);
  for (const McpMethodRow& row : kMcpMethods)
    if (name == row.method) return JsonRpcResult(idText, row.build(params));
  return id ? JsonRpcError(idText, -32601, "method not found: " + name) : std::string();
}

namespace {

std::string HandleParsedMessage(const std::string& text) {
  JsonReader reader(text);
  JsonValue value = ParseJsonValue(reader);
  if (!reader.ok) return JsonRpcError("null", -32700, "parse error");
  if (value.kind != JsonValue::kArray) return DispatchMcpMethod(value);
  std::string replies;
  for (const JsonValue& element : value.items) {
    std::string reply = DispatchMcpMethod(element);
    if (reply.empty()) continue;
    replies += (replies.empty() ? "" : ",") + reply;
  }
  return replies.empty() ? std::string() : "[" + replies + "]";
}

}  // namespace

// Replies echo outside bytes (ids, method and tool names) and carry command
// output: whatever is not UTF-8 leaves as U+FFFD, never as raw bytes. ASCII
// is never touched, so the JSON structure stays as built.
std::string HandleMcpMessage(const std::string& text) { return ToValidUtf8(HandleParsedMessage(text)); }
