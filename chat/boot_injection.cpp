#include "chat/boot_injection.h"

#include "chat/firmware_texts.h"
#include "chat/warmup_state.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "support/chat_mutex.h"
#include "chat/direct_messages.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

void PostBooted(const std::string& botName, Channel& channel) {
  const std::string text = "injecting bootsequence to " + botName + " (" + std::to_string(kFirmwareParts) +
                           " of " + std::to_string(kFirmwareParts) + " firmware parts loaded)";
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "sys", "server", text)));
}

}  // namespace

std::string BootRecord(const std::string& botName, int part) {
  std::string text = "FIRMWARE PART " + std::to_string(part) + "/" + std::to_string(kFirmwareParts) + "\n" +
                     std::string(FirmwareTexts[static_cast<size_t>(part - 1)]);
  if (part == 3) text += BuildWarmupState(botName);
  return "{\"ts\":" + std::to_string(NowEpochMs()) + ",\"kind\":\"boot\",\"from\":\"server\",\"to\":\"" +
         JsonEscape(ToValidUtf8(botName)) + "\",\"part\":" + std::to_string(part) +
         ",\"of\":" + std::to_string(kFirmwareParts) + ",\"text\":\"" + JsonEscape(ToValidUtf8(text)) + "\"}";
}

void InjectBootSequenceToClient(ChatClient& client, Channel& channel) {
  for (int part = 1; part <= kFirmwareParts; ++part) client.PushText(Event::kBootRecord, MsgEnvelope(BootRecord(client.name, part)));
  PostBooted(client.name, channel);
}

void InjectBootSequenceToBot(const std::string& botName, Channel& channel) {
  auto presence = PresenceMap.find(botName);
  for (int part = 1; part <= kFirmwareParts; ++part) {
    const std::string record = BootRecord(botName, part);
    if (presence != PresenceMap.end()) QueueForPoll(*presence, MsgEnvelope(record));
    AppendInbox(botName, record);
  }
  PostBooted(botName, channel);
}
