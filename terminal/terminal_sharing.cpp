#include "terminal/terminal_sharing.h"

#include <mutex>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/direct_messages.h"
#include "support/caller_context.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"
#include "terminal/terminal_sessions.h"

namespace {

constexpr std::size_t kAttachScreenBytes = 8000;

// The record, with no "seq": terminal output is not numbered with the chat.
std::string TerminalRecord(const std::string& bot, const std::string& id, const std::string& payload) {
  return "{\"ts\":" + std::to_string(NowEpochMs()) + ",\"kind\":\"dm\",\"from\":\"terminal\",\"to\":\"" +
         JsonEscape(bot) + "\",\"terminal\":\"" + JsonEscape(id) + "\",\"text\":\"" +
         JsonEscape(ToValidUtf8("[terminal " + id + "]\n" + payload)) + "\"}";
}

void OutputSink(const std::string& bot, const std::string& id, const std::string& payload) {
  SendTerminalOutputToBot(bot, id, payload);
}

bool Refuse(const std::string& bot, const std::string& id, const char* reason, std::string* error) {
  if (error != nullptr) *error = reason;
  SendTerminalOutputToBot(bot, id, std::string("ERROR: ") + reason);
  return false;
}

}  // namespace

bool SendTerminalOutputToBot(const std::string& bot, const std::string& id, const std::string& payload) {
  const std::string record = TerminalRecord(bot, id, payload);
  const std::string wrapped = MsgEnvelope(record);
  bool delivered = false;
  std::lock_guard<std::mutex> hold(ChatMutex);
  for (auto& [name, channel] : ChannelMap) {
    for (auto& [clientId, client] : channel.members) {
      // A namesake joined from outside may not see what a terminal prints.
      if (client->name != bot || !client->loopback) continue;
      client->PushText(Event::kTerminalOutput, wrapped);
      delivered = true;
    }
  }
  auto presence = PresenceMap.find(bot);
  if (presence != PresenceMap.end()) {
    QueueForPoll(*presence, wrapped);
    AppendInbox(bot, record);
    delivered = true;
  }
  return delivered;
}

bool ShareTerminalWithBot(const std::string& id, const std::string& bot, std::string* error) {
  std::string current;
  if (!TerminalSharedBot(id, current)) {
    if (error != nullptr) *error = "no such terminal";
    return false;
  }
  bool connected = false;
  {
    std::lock_guard<std::mutex> hold(ChatMutex);
    connected = PresenceMap.count(bot) != 0;
    for (auto& [name, channel] : ChannelMap) {
      for (auto& [clientId, client] : channel.members) connected = connected || (client->name == bot && client->loopback);
    }
  }
  if (!connected) {
    if (error != nullptr) *error = "selected bot is not connected";
    return false;
  }
  InstallTerminalOutputSink(OutputSink);
  std::string screen;
  if (!SetTerminalSharedBot(id, bot, kAttachScreenBytes, screen)) {
    if (error != nullptr) *error = "no such terminal";
    return false;
  }
  const std::string attach =
      "TERMINAL ATTACHED. You may read this terminal's private output and drive it.\n"
      "To send one line without publishing it to chat, reply exactly:\n::term.send " +
      id + "\n<command>\n\nCurrent screen:\n" + screen;
  if (!SendTerminalOutputToBot(bot, id, attach)) {
    if (error != nullptr) *error = "selected bot has no delivery transport";
    return false;
  }
  return true;
}

bool BotTerminalSend(const std::string& bot, const std::string& id, const std::string& text, std::string* error) {
  std::string shared;
  if (!TerminalSharedBot(id, shared)) return Refuse(bot, id, "no such terminal", error);
  if (shared != bot) return Refuse(bot, id, "terminal is not shared with this bot", error);
  if (!CallerContext::IsTrusted()) return Refuse(bot, id, "terminal input is refused for this speaker", error);
  if (text.empty()) return Refuse(bot, id, "empty terminal input", error);
  if (!SendTerminalLine(id, text)) return Refuse(bot, id, "terminal session ended", error);
  return true;
}
