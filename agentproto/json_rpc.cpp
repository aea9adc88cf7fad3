#include "agentproto/json_rpc.h"

#include <string_view>
#include <unordered_set>

#include "agentproto/mcp_methods.h"
#include "agentproto/mcp_resources.h"
#include "support/utf8.h"

namespace {

using McpMethod = JsonRpcOutcome (*)(const JsonValue* params);

struct McpMethodRow {
  const char* method;
  McpMethod answer;
};

const McpMethodRow kMcpMethods[] = {
    {"initialize", McpInitialize},
    {"ping", McpEmptyResult},
    {"logging/setLevel", McpSetLevel},
    {"tools/list", McpToolsList},
    {"tools/call", McpToolsCall},
    {"completion/complete", McpCompletionComplete},
    {"resources/list", McpResourcesList},
    {"resources/templates/list", McpResourceTemplatesList},
    {"resources/read", McpResourcesRead},
    {"resources/subscribe", McpResourceSubscription},
    {"resources/unsubscribe", McpResourceSubscription},
    {"prompts/list", McpPromptsList},
    {"prompts/get", McpPromptsGet},
};

// The first name given twice among the members, or nullptr.
const std::string* RepeatedNameOf(const std::vector<JsonMember>& members) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(members.size());
  for (const JsonMember& member : members)
    if (!seen.insert(member.key).second) return &member.key;
  return nullptr;
}

// The first name given twice in one object of the value, or nullptr: the
// object's own names in their order first, then the values they hold, to
// any depth (the reader bounds it). Readers differ on such an object (this
// one takes the first member, JavaScript's JSON.parse the last), so a
// client, a proxy that vetted the message and this door could each act on
// another request.
const std::string* RepeatedName(const JsonValue& value) {
  if (value.kind == JsonValue::kObject) {
    if (const std::string* name = RepeatedNameOf(value.members)) return name;
    for (const JsonMember& member : value.members)
      if (const std::string* name = RepeatedName(member.value)) return name;
  } else if (value.kind == JsonValue::kArray) {
    for (const JsonValue& item : value.items)
      if (const std::string* name = RepeatedName(item)) return name;
  }
  return nullptr;
}

bool GivenTwice(const JsonValue& object, std::string_view name) {
  int given = 0;
  for (const JsonMember& member : object.members) given += member.key == name ? 1 : 0;
  return given > 1;
}

bool IsIdKind(const JsonValue& id) {
  return id.kind == JsonValue::kString || id.kind == JsonValue::kNumber || id.kind == JsonValue::kNull;
}

// The reply to one message, alone or in a batch.
std::string AnswerMessage(const JsonValue& message, JsonRpcMethods methods) {
  if (message.kind != JsonValue::kObject)
    return JsonRpcError("null", kJsonRpcInvalidRequest, "invalid request: not a JSON-RPC object");
  const JsonValue* id = JsonObjectMember(message, "id");
  const JsonValue* method = JsonObjectMember(message, "method");
  // A client's answer to a request of ours; we send none, so it is taken
  // and dropped.
  if (method == nullptr && id != nullptr &&
      (JsonObjectMember(message, "result") != nullptr || JsonObjectMember(message, "error") != nullptr))
    return std::string();
  const bool idOk = id == nullptr || IsIdKind(*id);
  // An id given twice is no id to echo: which one the sender meant is the
  // very question.
  const std::string idText = idOk && !GivenTwice(message, "id") ? JsonScalarText(id) : "null";
  auto invalid = [&idText](const std::string& why) {
    return JsonRpcError(idText, kJsonRpcInvalidRequest, "invalid request: " + why);
  };
  if (const std::string* name = RepeatedName(message)) return invalid("member \"" + *name + "\" given twice");
  if (!idOk) return invalid("id must be a string, a number or null");
  if (method == nullptr || method->kind != JsonValue::kString) return invalid("missing method");
  // A message without the member is no JSON-RPC 2.0 request either: a
  // peer of another version must not have its lines run as if it spoke 2.0.
  const JsonValue* version = JsonObjectMember(message, "jsonrpc");
  if (version == nullptr || version->kind != JsonValue::kString || version->text != "2.0")
    return invalid("jsonrpc must be \"2.0\"");
  const JsonValue* params = JsonObjectMember(message, "params");
  if (params != nullptr && params->kind == JsonValue::kNull) params = nullptr;
  if (params != nullptr && params->kind != JsonValue::kObject && params->kind != JsonValue::kArray)
    return invalid("params must be an object or an array");
  // A notification is never answered; one of a method that needs an answer
  // (tools/call, message/send ...) is not run either.
  if (id == nullptr) return std::string();
  std::optional<JsonRpcOutcome> outcome = methods(JsonRpcRequest{method->text, idText, params});
  if (!outcome) return JsonRpcError(idText, kJsonRpcMethodNotFound, "method not found: " + method->text);
  if (outcome->code != 0) return JsonRpcError(idText, outcome->code, outcome->text);
  return JsonRpcResult(idText, outcome->text);
}

std::string AnswerText(const std::string& text, JsonRpcMethods methods) {
  JsonReader reader(text);
  JsonValue value = ParseJsonText(reader);
  if (!reader.ok) return JsonRpcError("null", kJsonRpcParseError, "parse error");
  if (value.kind != JsonValue::kArray) return AnswerMessage(value, methods);
  if (value.items.empty()) return JsonRpcError("null", kJsonRpcInvalidRequest, "invalid request: empty batch");
  std::string replies;
  for (const JsonValue& element : value.items) {
    std::string reply = AnswerMessage(element, methods);
    if (reply.empty()) continue;
    replies += (replies.empty() ? "" : ",") + reply;
  }
  return replies.empty() ? std::string() : "[" + replies + "]";
}

}  // namespace

std::string JsonRpcResult(const std::string& idText, const std::string& result) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"result\":" + result + "}";
}

std::string JsonRpcError(const std::string& idText, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + idText + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + QuoteJsonString(message) + "}}";
}

// Replies echo outside bytes (ids, method and tool names) and carry command
// output: whatever is not UTF-8 leaves as U+FFFD, never as raw bytes. ASCII
// is never touched, so the JSON structure stays as built.
std::string HandleJsonRpcText(const std::string& text, JsonRpcMethods methods) {
  return ToValidUtf8(AnswerText(text, methods));
}

std::optional<JsonRpcOutcome> DispatchMcpMethod(const JsonRpcRequest& request) {
  for (const McpMethodRow& row : kMcpMethods) {
    if (request.method != row.method) continue;
    // Every MCP method takes its params by name.
    if (request.params != nullptr && request.params->kind != JsonValue::kObject)
      return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "invalid params: params must be an object");
    return row.answer(request.params);
  }
  return std::nullopt;
}

std::string HandleMcpMessage(const std::string& text) { return HandleJsonRpcText(text, DispatchMcpMethod); }
