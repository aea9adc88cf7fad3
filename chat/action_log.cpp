#include "chat/action_log.h"

#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"
#include "support/redact.h"

std::deque<ActionEntry>& ActionLog = *new std::deque<ActionEntry>;
std::uint64_t ActionSeq = 0;

void AppendActionLog(const std::string& bot, const std::string& action, const std::string& detail) {
  std::string cut = ToValidUtf8(RedactSecrets(detail));
  if (cut.size() > kActionDetailLimit) {
    TruncateUtf8(cut, kActionDetailLimit);
    cut += "...";
  }
  ++ActionSeq;
  std::string text = "{\"seq\":" + std::to_string(ActionSeq) + ",\"ts\":" + std::to_string(NowEpochMs()) +
                     ",\"bot\":\"" + JsonEscape(ToValidUtf8(bot)) + "\",\"action\":\"" +
                     JsonEscape(ToValidUtf8(action)) + "\",\"detail\":\"" + JsonEscape(cut) + "\"}";
  ActionLog.push_back({ActionSeq, std::move(text)});
  if (ActionLog.size() > kActionLogCapacity) ActionLog.pop_front();
}

std::string ActionLogSince(std::uint64_t since, size_t limit) {
  size_t first = ActionLog.size();
  for (size_t taken = 0; first > 0 && ActionLog[first - 1].seq > since && taken < limit; ++taken) --first;
  std::string out;
  for (size_t i = first; i < ActionLog.size(); ++i) {
    if (!out.empty()) out += ",";
    out += ActionLog[i].text;
  }
  return out;
}
