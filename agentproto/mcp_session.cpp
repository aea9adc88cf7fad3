#include "agentproto/mcp_session.h"

#include <algorithm>
#include <chrono>

#include "support/caller_context.h"
#include "support/json_value.h"

namespace {

void ReadMessageIds(const JsonValue& message, McpLineIds& ids) {
  if (message.kind != JsonValue::kObject) return;
  const JsonValue* id = JsonObjectMember(message, "id");
  const JsonValue* method = JsonObjectMember(message, "method");
  if (method == nullptr || method->kind != JsonValue::kString) return;
  if (id != nullptr) {
    ids.requests.push_back(JsonScalarText(id));
  } else if (method->text == "notifications/cancelled") {
    const JsonValue* named = JsonObjectMember(JsonObjectMember(message, "params"), "requestId");
    if (named != nullptr && (named->kind == JsonValue::kString || named->kind == JsonValue::kNumber))
      ids.cancelled.push_back(JsonScalarText(named));
  }
}

}  // namespace

McpLineIds ReadMcpLineIds(const std::string& line) {
  McpLineIds ids;
  JsonReader reader(line);
  const JsonValue value = ParseJsonText(reader);
  if (!reader.ok) return ids;
  if (value.kind == JsonValue::kArray) {
    for (const JsonValue& element : value.items) ReadMessageIds(element, ids);
  } else {
    ReadMessageIds(value, ids);
  }
  return ids;
}

McpStdioSession::McpStdioSession(std::string bot)
    : workerBot(std::move(bot)), callerFolder(CallerContext::Cwd()), trusted(CallerContext::IsTrusted()) {}

CancelToken McpStdioSession::Admit(const std::vector<std::string>& ids) {
  CancelToken token;
  std::lock_guard<std::mutex> hold(mutex_);
  ++admitted_;
  if (ended_) token.Raise();
  for (const std::string& id : ids) {
    const auto early = std::find(early_.begin(), early_.end(), id);
    if (early != early_.end()) {
      early_.erase(early);
      token.Raise();
    }
    running_.emplace(id, token);
  }
  return token;
}

void McpStdioSession::Release(const std::vector<std::string>& ids, const CancelToken& token) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const std::string& id : ids) {
    for (auto [at, end] = running_.equal_range(id); at != end; ++at) {
      if (at->second.Flag() == token.Flag()) {
        running_.erase(at);
        break;
      }
    }
  }
  --admitted_;
  released_.notify_all();
}

void McpStdioSession::Cancel(const std::string& id) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto [at, end] = running_.equal_range(id);
  if (at == end) {
    early_.push_back(id);
    if (early_.size() > kEarlyCancels) early_.pop_front();
    return;
  }
  for (auto line = at; line != end; ++line) line->second.Raise();
}

void McpStdioSession::End() {
  std::lock_guard<std::mutex> hold(mutex_);
  ended_ = true;
  for (auto& [id, token] : running_) token.Raise();
}

void McpStdioSession::WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> hold(mutex_);
  released_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return admitted_ == 0; });
}
