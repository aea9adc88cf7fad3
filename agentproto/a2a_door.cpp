#include "agentproto/a2a_door.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "agentproto/json_rpc.h"
#include "platform/client_socket.h"
#include "server/door_refusal.h"
#include "support/interpreter_bridge.h"
#include "support/line_cancel.h"
#include "support/caller_context.h"
#include "support/reply_facts.h"

namespace {

std::mutex gSlotLock;
std::shared_ptr<const A2aRunFn> gSlot;  // guarded by gSlotLock
std::once_flag gInstallOnce;

// The A2A errors of a task id that names no task of this resident, of a
// task that has already ended, and of the push-notification methods, which
// an agent whose card says "pushNotifications": false does not serve.
constexpr int kTaskNotFound = -32001;
constexpr int kTaskNotCancelable = -32002;
constexpr int kPushNotificationNotSupported = -32003;

// The failed tasks of this process, newest last, at most kKeptTasks: a
// command that failed is answered as a task in the state "failed", which a
// client may ask for again by its id. Nothing else is a task (a command that
// succeeds is answered with a message at once).
constexpr std::size_t kKeptTasks = 256;
std::mutex gTasksLock;
std::map<std::string, std::string> gTasks;  // id -> task JSON; guarded by gTasksLock
std::deque<std::string> gTaskOrder;          // ids, oldest first; guarded by gTasksLock

// A fresh random identifier in the UUID form (version 4): every reply
// message and every task gets one of its own.
std::string NewId() {
  unsigned char bytes[16] = {};
  if (!platform::SystemRandomBytes(bytes, sizeof bytes)) {
    // Unique for this process even so.
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = ++counter;
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<unsigned char>(n >> (8 * i));
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 15];
  }
  return id;
}

// An agent message; it carries the conversation's contextId when the
// caller named one, so a client that threads its messages by it keeps the
// reply in the same conversation.
std::string AgentMessage(const std::string& text, const std::string& contextId = std::string()) {
  return "{\"role\":\"agent\",\"parts\":[{\"kind\":\"text\",\"text\":" + QuoteJsonString(text) +
         "}],\"messageId\":" + QuoteJsonString(NewId()) +
         (contextId.empty() ? "" : ",\"contextId\":" + QuoteJsonString(contextId)) + ",\"kind\":\"message\"}";
}

// A task in the state "failed" whose status message holds the error; kept
// for tasks/get.
std::string FailedTask(const std::string& error, const JsonValue* message) {
  const std::string id = NewId();
  const std::string contextId = JsonMemberText(message, "contextId", "");
  const std::string task = "{\"id\":" + QuoteJsonString(id) + ",\"contextId\":" +
                           QuoteJsonString(contextId.empty() ? NewId() : contextId) +
                           ",\"status\":{\"state\":\"failed\",\"message\":" + AgentMessage(error) +
                           "},\"kind\":\"task\"}";
  std::lock_guard<std::mutex> hold(gTasksLock);
  gTasks[id] = task;
  gTaskOrder.push_back(id);
  if (gTaskOrder.size() > kKeptTasks) {
    gTasks.erase(gTaskOrder.front());
    gTaskOrder.pop_front();
  }
  return task;
}

// The message/send calls running now, by the messageId of their message
// and the taskId it names: tasks/cancel with either ends the call's line
// (its token is the connection's, as a caller who leaves ends it).
CancelBook& RunningSends() {
  static CancelBook* const book = new CancelBook();
  return *book;
}

std::string CanceledTask(const std::string& id) {
  return "{\"id\":" + QuoteJsonString(id) + ",\"status\":{\"state\":\"canceled\"},\"kind\":\"task\"}";
}

// tasks/get and tasks/cancel: the kept task, or TaskNotFoundError. A kept
// task has failed, so it cannot be canceled any more; a message/send still
// running under the id is ended and answered as canceled.
JsonRpcOutcome TaskMethod(const JsonValue* params, bool cancel) {
  const JsonValue* id = JsonObjectMember(params, "id");
  if (id == nullptr || id->kind != JsonValue::kString)
    return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "invalid params: id must be the task id, a string");
  const std::string& taskId = id->text;
  if (cancel && RunningSends().Cancel(taskId) > 0) return JsonRpcOutcome::Result(CanceledTask(taskId));
  std::string task;
  {
    std::lock_guard<std::mutex> hold(gTasksLock);
    const auto found = gTasks.find(taskId);
    if (found != gTasks.end()) task = found->second;
  }
  if (task.empty()) return JsonRpcOutcome::Error(kTaskNotFound, "Task not found");
  if (cancel) return JsonRpcOutcome::Error(kTaskNotCancelable, "Task cannot be canceled");
  return JsonRpcOutcome::Result(task);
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
  ForgetReplyFacts();
  const CancelToken cancel = CurrentLineCancel();
  std::vector<std::unique_ptr<CancelBook::Listing>> listed;
  for (const char* key : {"messageId", "taskId"}) {
    const std::string named = JsonMemberText(message, key, "");
    if (!named.empty()) listed.push_back(std::make_unique<CancelBook::Listing>(RunningSends(), named, cancel));
  }
  const std::string output = CallA2aBridge(text);
  listed.clear();
  if (cancel.Raised()) {
    // The task by the id tasks/cancel knows it by.
    const std::string taskId = JsonMemberText(message, "taskId", "");
    return JsonRpcOutcome::Result(CanceledTask(taskId.empty() ? JsonMemberText(message, "messageId", NewId()) : taskId));
  }
  if (TakeReplyStatus(output) != 0) return JsonRpcOutcome::Result(FailedTask(output, message));
  return JsonRpcOutcome::Result(AgentMessage(output, JsonMemberText(message, "contextId", "")));
}

JsonRpcOutcome TaskGet(const JsonValue* params) { return TaskMethod(params, false); }
JsonRpcOutcome TaskCancel(const JsonValue* params) { return TaskMethod(params, true); }
JsonRpcOutcome PushNotificationNotSupported(const JsonValue*) {
  return JsonRpcOutcome::Error(kPushNotificationNotSupported, "Push Notification is not supported");
}

// The A2A methods: every body whose method is one of these goes to this
// door, whatever path it came on. A row without an answer is a method of
// the protocol this agent does not serve (-32601, as its card says no
// streaming).
struct A2aMethodRow {
  const char* method;
  JsonRpcOutcome (*answer)(const JsonValue* params);
};

const A2aMethodRow kA2aMethods[] = {
    {"message/send", MessageSend},
    {"message/stream", nullptr},
    {"tasks/get", TaskGet},
    {"tasks/cancel", TaskCancel},
    {"tasks/resubscribe", nullptr},
    {"tasks/pushNotificationConfig/set", PushNotificationNotSupported},
    {"tasks/pushNotificationConfig/get", PushNotificationNotSupported},
    {"tasks/pushNotificationConfig/list", PushNotificationNotSupported},
    {"tasks/pushNotificationConfig/delete", PushNotificationNotSupported},
};

const A2aMethodRow* FindA2aMethod(const std::string& method) {
  for (const A2aMethodRow& row : kA2aMethods)
    if (method == row.method) return &row;
  return nullptr;
}

}  // namespace

bool IsA2aMethod(const std::string& method) { return FindA2aMethod(method) != nullptr; }

std::optional<JsonRpcOutcome> DispatchA2aMethod(const JsonRpcRequest& request) {
  const A2aMethodRow* row = FindA2aMethod(request.method);
  if (row == nullptr || row->answer == nullptr) return std::nullopt;
  return row->answer(request.params);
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
  if (std::optional<HttpAnswer> refusal = DoorRefusal(request, DoorForm::kJsonRpc, "a2a is loopback-only"))
    return *refusal;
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
