#include "agentproto/oai_gateway.h"

#include <algorithm>

#include "agentproto/json_value.h"
#include "platform/files.h"
#include "server/access_rule.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

std::string ErrorBody(const std::string& message, const char* type) {
  return "{\"error\":{\"message\":\"" + JsonEscape(message) + "\",\"type\":\"" + type + "\",\"code\":null}}";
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
  if (!IsTrustedLocalRequest(http))
    return TextAnswer("403 Forbidden", "application/json",
                      ErrorBody("oai-gateway is loopback-only", "invalid_request_error"));
  GatewayRequest request = ReadGatewayRequest(http.body);
  // What a broken body seemed to hold up to its fault is no request.
  if (!request.readable)
    return TextAnswer("400 Bad Request", "application/json",
                      ErrorBody("request body is not valid JSON", "invalid_request_error"));
  if (request.model.empty()) {
    std::vector<std::string> bots = ListBotFolders();
    if (bots.empty())
      return TextAnswer("400 Bad Request", "application/json", ErrorBody("no bots online", "invalid_request_error"));
    request.model = bots.front();
  }
  if (request.userText.empty())
    return TextAnswer("400 Bad Request", "application/json",
                      ErrorBody("no user message in request", "invalid_request_error"));
  // A completion is a direct message to the bot and its answer: without the
  // chat there is nobody to carry either.
  return TextAnswer("503 Service Unavailable", "application/json",
                    ErrorBody("ERROR: chat is not available in this build", "server_error"));
}

HttpAnswer HandleModelsList(const HttpRequest& http) {
  if (!IsTrustedLocalRequest(http))
    return TextAnswer("403 Forbidden", "application/json",
                      ErrorBody("oai-gateway is loopback-only", "invalid_request_error"));
  std::string body = "{\"object\":\"list\",\"data\":[";
  bool first = true;
  for (const std::string& name : ListBotFolders()) {
    body += std::string(first ? "" : ",") + "{\"id\":\"" + JsonEscape(name) +
            "\",\"object\":\"model\",\"created\":0,\"owned_by\":\"Marrowin\"}";
    first = false;
  }
  return TextAnswer("200 OK", "application/json", body + "]}");
}
