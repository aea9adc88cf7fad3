#include "agentproto/a2a_door.h"

#include <memory>
#include <mutex>

#include "agentproto/json_rpc.h"
#include "server/access_rule.h"
#include "support/interpreter_bridge.h"
#include "support/caller_context.h"

namespace {

std::mutex gSlotLock;
std::shared_ptr<const A2aRunFn> gSlot;  // guarded by gSlotLock
std::once_flag gInstallOnce;

const char kLoopbackOnly[] =
    "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":-32600,\"message\":\"a2a is loopback-only\"}}";

JsonRpcOutcome TaskResult(const JsonValue* params, const char* state) {
  return JsonRpcOutcome::Result("{\"id\":" + QuoteJsonString(JsonMemberText(params, "id", "none")) +
                                ",\"status\":{\"state\":\"" + state + "\"},\"kind\":\"task\"}");
}

JsonRpcOutcome MessageSend(const JsonValue* params) {
  const JsonValue* message = JsonObjectMember(params, "message");
  if (message == nullptr) return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "missing message in params");
  const JsonValue* parts = JsonObjectMember(message, "parts");
  if (parts == nullptr || parts->kind != JsonValue::kArray)
    return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "missing parts array in message");
  std::string text;
  for (const JsonValue& part : parts->items) {
    const JsonValue* kind = JsonObjectMember(part, "kind");
    const JsonValue* partText = JsonObjectMember(part, "text");
    if (kind == nullptr || kind->kind != JsonValue::kString || kind->text != "text") continue;
    if (partText == nullptr || partText->kind != JsonValue::kString) continue;
    if (!text.empty()) text += '\n';
    text += partText->text;
  }
  if (text.empty()) return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "no text parts found in message");
  std::string output = CallA2aBridge(text);
  std::string messageId = JsonMemberText(params, "messageId", "a2a-result");
  return JsonRpcOutcome::Result("{\"role\":\"agent\",\"parts\":[{\"kind\":\"text\",\"text\":" +
                                QuoteJsonString(output) + "}],\"messageId\":" + QuoteJsonString(messageId) +
                                ",\"kind\":\"message\"}");
}

}  // namespace

std::optional<JsonRpcOutcome> DispatchA2aMethod(const JsonRpcRequest& request) {
  if (request.method == "message/send") return MessageSend(request.params);
  if (request.method == "tasks/get") return TaskResult(request.params, "completed");
  if (request.method == "tasks/cancel") return TaskResult(request.params, "canceled");
  return std::nullopt;
}

std::string HandleA2aMessage(const std::string& text) { return HandleJsonRpcText(text, DispatchA2aMethod); }

void SetA2aBridge(A2aRunFn run) {
  std::lock_guard<std::mutex> hold(gSlotLock);
  gSlot = run ? std::make_shared<const A2aRunFn>(std::move(run)) : nullptr;
}

std::string A2aRunHook(const std::string& line) {
  std::string reply;
  if (!CallInterpreterBridge(kA2aIdentity, line, reply)) return std::string("ERROR: ") + kBridgeNotWired;
  return reply;
}

std::string CallA2aBridge(const std::string& line) {
  std::shared_ptr<const A2aRunFn> run;
  {
    std::lock_guard<std::mutex> hold(gSlotLock);
    run = gSlot;
  }
  if (!run) return "ERROR: a2a: interpreter bridge not wired";
  return (*run)(line);
}

HttpAnswer HandleA2aPost(const HttpRequest& request) {
  if (!IsTrustedLocalRequest(request)) return TextAnswer("403 Forbidden", "application/json", kLoopbackOnly);
  std::call_once(gInstallOnce, [] { SetA2aBridge(A2aRunHook); });
  std::string reply;
  {
    // Its commands run trusted, as those of the MCP door do.
    CallerContext::Scope caller(std::string(), false, true);
    reply = HandleA2aMessage(request.body);
  }
  if (reply.empty()) return TextAnswer("202 Accepted", "application/json", "");
  return TextAnswer("200 OK", "application/json", reply);
}

std::string HandleAgentCard(std::uint16_t port) {
  return "{\"name\":\"Marrowin\",\"description\":\"An LLM-native local workspace: versioned filesystem, memory, and a "
         "scripting grammar, exposed as an A2A agent.\",\"url\":\"http://127.0.0.1:" +
         std::to_string(port) +
         "/a2a\",\"version\":\"1.0.0\",\"protocolVersion\":\"0.2.0\",\"capabilities\":{\"streaming\":false,"
         "\"pushNotifications\":false},\"defaultInputModes\":[\"text/plain\"],\"defaultOutputModes\":[\"text/"
         "plain\"],\"skills\":[{\"id\":\"run\",\"name\":\"Run Marrowin command\",\"description\":\"Execute any "
         "Marrowin grammar command line (fs:/fsvctl:/fsstat:/fssys:/memory.* / natural language).\",\"tags\":[\""
         "filesystem\",\"memory\",\"scripting\",\"version-control\"]}]}";
}
