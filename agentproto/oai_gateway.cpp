#include "agentproto/oai_gateway.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "support/json_value.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/direct_messages.h"
#include "chat/long_poll.h"
#include "chat/outside_mark.h"
#include "chat/presence.h"
#include "platform/files.h"
#include "server/door_refusal.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/name_registry.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/time.h"

namespace {

constexpr std::string_view kModelsPath = "/v1/models";

// A reply is awaited this long after the message to the bot was sent.
constexpr auto kReplyWait = std::chrono::seconds(60);

// Numbers the participants, from 0 for the first request of the process.
std::atomic<std::uint64_t> gGatewayCounter{0};

// An error body as OpenAI clients read it; code is JSON already ("null" or
// a quoted text).
std::string ErrorBody(const std::string& message, const char* type, const char* code = "null") {
  return "{\"error\":{\"message\":" + JsonString(message) + ",\"type\":\"" + type + "\",\"code\":" + code + "}}";
}

HttpAnswer ErrorAnswer(const char* status, const std::string& message, const char* type,
                       const char* code = "null") {
  return TextAnswer(status, "application/json", ErrorBody(message, type, code));
}

// Failures that another try would only repeat (the member is gone, its
// agent cannot start, it did not answer in a minute): OpenAI clients retry
// 5xx answers unless told not to.
HttpAnswer FinalFailure(const char* status, const std::string& message, const char* type, const char* code) {
  HttpAnswer answer = ErrorAnswer(status, message, type, code);
  answer.headers = "x-should-retry: false\r\n";
  return answer;
}

// A member of this machine's chat that would read a direct message now:
// connected over WebSocket from this machine, or live by its presence (long
// poll, outbox, worker). A name an outside peer bears is no model, whoever
// else bears it: the prompt would reach the peer. Caller holds ChatMutex.
bool MemberCanAnswer(const std::string& name) {
  if (HeldByOutsidePeer(name)) return false;
  for (const auto& [channelName, channel] : ChannelMap)
    for (const auto& [id, client] : channel.members)
      if (client->loopback && client->name == name) return true;
  return IsBotLive(name);
}

// The bot folders whose member can answer now: the models.
std::vector<std::string> AnsweringModels() {
  std::vector<std::string> models = ListBotFolders();
  std::lock_guard<std::mutex> lock(ChatMutex);
  models.erase(std::remove_if(models.begin(), models.end(), [](const std::string& name) { return !MemberCanAnswer(name); }),
               models.end());
  return models;
}

bool IsBotName(const std::string& name) {
  if (name.empty() || name.size() > 40 || name == "versioncontrol") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::string ContentText(const JsonValue* content) {
  if (content == nullptr) return "";
  if (content->kind == JsonValue::kString) return content->text;
  std::string text;
  if (content->kind != JsonValue::kArray) return text;
  for (const JsonValue& part : content->items) {
    if (JsonMemberText(part, "type", "") != "text") continue;
    const JsonValue* partText = JsonObjectMember(part, "text");
    if (partText == nullptr || partText->kind != JsonValue::kString) continue;
    if (!text.empty()) text += '\n';
    text += partText->text;
  }
  return text;
}

// The bot's text when a queued chat message is a direct message from it,
// said by this machine; nothing for any other message. A direct message
// with the outside mark is an outside peer's, or said on one's behalf,
// whatever name it bears: never a completion.
std::optional<std::string> ReplyFrom(const std::string& queued, const std::string& bot) {
  JsonReader reader(queued);
  JsonValue value = ParseJsonValue(reader);
  const JsonValue* record = JsonObjectMember(value, "msg");
  if (!reader.ok || JsonMemberText(record, "kind", "") != "dm" || JsonMemberText(record, "from", "") != bot ||
      CarriesOutsideMark(queued))
    return std::nullopt;
  return JsonMemberText(record, "text", "");
}

// Sends the text as a direct message from a new participant to the bot,
// and waits up to kReplyWait for the bot's direct answer; messages from
// anyone else are dropped. ChatMutex is released while waiting. The
// participant leaves the chat whatever happens. False when no answer came.
bool AskBot(const std::string& bot, const std::string& text, std::string& reply) {
  std::optional<std::string> answer;
  std::string participant;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    // The bot's answer goes to whoever bears the participant's name: a
    // number an outside peer took first is passed over. Once the presence
    // is made, no outside peer may join under it.
    do participant = "oai-gateway#" + std::to_string(gGatewayCounter.fetch_add(1));
    while (HeldByOutsidePeer(participant));
    Presence& presence = PresenceMap[participant];
    presence.lastSeenMs = static_cast<std::uint64_t>(NowEpochMs());
    presence.transient = true;  // its answer is read here; the chat writes no inbox for it
    SendDirectMessage(participant, bot, text);
  }
  const auto deadline = std::chrono::steady_clock::now() + kReplyWait;
  std::deque<ChatLine> lines;
  while (!answer && TakeQueuedLines(participant, deadline, lines) == PollEnd::kLines)
    for (const std::string& line : lines)
      if ((answer = ReplyFrom(line, bot))) break;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap.erase(participant);
  }
  if (answer) reply = std::move(*answer);
  return answer.has_value();
}

HttpAnswer ModelNotFound(const std::string& model) {
  return ErrorAnswer("404 Not Found",
                     "The model '" + model + "' does not exist or no member of the chat can answer as it "
                     "(GET /v1/models lists those that can)",
                     "invalid_request_error", "\"model_not_found\"");
}

std::string ModelObject(const std::string& name) {
  return "{\"id\":" + JsonString(name) + ",\"object\":\"model\",\"created\":0,\"owned_by\":\"Marrowin\"}";
}

std::string CompletionBody(const std::string& model, const std::string& reply) {
  return "{\"id\":\"chatcmpl-mrw\",\"object\":\"chat.completion\",\"created\":0,\"model\":" + JsonString(model) +
         ",\"choices\":[{\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":" + JsonString(reply) +
         "},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":0,"
         "\"total_tokens\":0}}";
}

// A streamed completion, all of it known before the first byte leaves: one
// chunk with the role and the whole reply, one that ends it, then [DONE].
std::string CompletionEvents(const std::string& model, const std::string& reply) {
  const std::string head = "data: {\"id\":\"chatcmpl-mrw\",\"object\":\"chat.completion.chunk\",\"created\":0,"
                           "\"model\":" + JsonString(model) + ",\"choices\":[{\"index\":0,\"delta\":";
  return head + "{\"role\":\"assistant\",\"content\":" + JsonString(reply) + "},\"finish_reason\":null}]}\n\n" +
         head + "{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
}

}  // namespace

std::vector<std::string> ListBotFolders() {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  if (!platform::ListDirectory(JoinPath(WorkspaceRoot(), ".Marrowin/bots"), entries).ok()) return names;
  for (const platform::DirEntry& entry : entries)
    if (entry.kind == platform::FileKind::Dir && IsBotName(entry.name)) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

GatewayRequest ReadGatewayRequest(const std::string& body) {
  GatewayRequest request;
  JsonReader reader(body);
  JsonValue value = ParseJsonValue(reader);
  if (!reader.ok) {
    request.readable = false;
    return request;
  }
  const JsonValue* stream = JsonObjectMember(value, "stream");
  request.stream = stream != nullptr && stream->kind == JsonValue::kBool && stream->flag;
  const JsonValue* model = JsonObjectMember(value, "model");
  if (model != nullptr && model->kind == JsonValue::kString) request.model = model->text;
  const JsonValue* messages = JsonObjectMember(value, "messages");
  if (messages == nullptr || messages->kind != JsonValue::kArray) return request;
  for (auto it = messages->items.rbegin(); it != messages->items.rend(); ++it) {
    if (JsonMemberText(*it, "role", "") != "user") continue;
    request.userText = ContentText(JsonObjectMember(*it, "content"));
    break;
  }
  return request;
}

HttpAnswer HandleChatCompletions(const HttpRequest& http) {
  if (std::optional<HttpAnswer> refusal = DoorRefusal(http, DoorForm::kGateway, "oai-gateway is loopback-only"))
    return *refusal;
  GatewayRequest request = ReadGatewayRequest(http.body);
  // What a broken body seemed to hold up to its fault is no request.
  if (!request.readable) return ErrorAnswer("400 Bad Request", "request body is not valid JSON", "invalid_request_error");
  const std::vector<std::string> models = AnsweringModels();
  if (request.model.empty()) {
    if (models.empty()) return ErrorAnswer("400 Bad Request", "no bots online", "invalid_request_error");
    request.model = models.front();
  } else if (std::find(models.begin(), models.end(), request.model) == models.end()) {
    // Nobody would answer: say so now, not after the minute's wait.
    return ModelNotFound(request.model);
  }
  if (request.userText.empty())
    return ErrorAnswer("400 Bad Request", "no user message in request", "invalid_request_error");
  std::string reply;
  if (!AskBot(request.model, request.userText, reply))
    return FinalFailure("504 Gateway Timeout", "bot did not reply within 60s", "timeout", "null");
  // A member whose agent program failed (could not start, ended in an
  // error) says so with an error reply: that is no completion.
  if (reply.compare(0, 7, "ERROR: ") == 0)
    return FinalFailure("502 Bad Gateway", request.model + ": " + reply.substr(7), "server_error",
                        "\"agent_failed\"");
  if (request.stream) return TextAnswer("200 OK", "text/event-stream", CompletionEvents(request.model, reply));
  return TextAnswer("200 OK", "application/json", CompletionBody(request.model, reply));
}

HttpAnswer HandleModelsList(const HttpRequest& http) {
  if (std::optional<HttpAnswer> refusal = DoorRefusal(http, DoorForm::kGateway, "oai-gateway is loopback-only"))
    return *refusal;
  const std::vector<std::string> models = AnsweringModels();
  if (http.path.size() > kModelsPath.size()) {
    // GET /v1/models/<id>: the one model as the list shows it.
    const std::string id = UrlDecode(http.path.substr(kModelsPath.size() + 1));
    if (std::find(models.begin(), models.end(), id) == models.end()) return ModelNotFound(id);
    return TextAnswer("200 OK", "application/json", ModelObject(id));
  }
  std::string body = "{\"object\":\"list\",\"data\":[";
  bool first = true;
  for (const std::string& name : models) {
    body += std::string(first ? "" : ",") + ModelObject(name);
    first = false;
  }
  return TextAnswer("200 OK", "application/json", body + "]}");
}
