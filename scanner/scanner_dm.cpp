#include "scanner/scanner_dm.h"

#include <mutex>

#include "chat/channels.h"
#include "chat/direct_messages.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/redact.h"
#include "support/time.h"
#include "support/utf8.h"

std::string ScannerDmRecord(std::uint64_t ts, const std::string& bot, const std::string& text) {
  return "{\"ts\":" + std::to_string(ts) + ",\"kind\":\"dm\",\"from\":\"scanner\",\"to\":\"" +
         JsonEscape(ToValidUtf8(bot)) + "\",\"text\":\"" + JsonEscape(ToValidUtf8(RedactSecrets(text))) + "\"}";
}

void ScannerDm(const std::string& bot, const std::string& text) {
  if (bot.empty()) return;
  const std::string record = ScannerDmRecord(static_cast<std::uint64_t>(NowEpochMs()), bot, text);
  {
    std::lock_guard<std::mutex> hold(ChatMutex);
    auto presence = PresenceMap.find(bot);
    if (presence != PresenceMap.end()) QueueForPoll(*presence, MsgEnvelope(record), PollQueueing::kKeepAll);
  }
  AppendInbox(bot, record);
}
