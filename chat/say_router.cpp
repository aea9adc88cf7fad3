#include "chat/say_router.h"

#include <mutex>
#include <optional>

#include "chat/action_log.h"
#include "chat/channels.h"
#include "chat/chat_bridges.h"
#include "chat/chat_names.h"
#include "chat/dialog_bindings.h"
#include "chat/direct_messages.h"
#include "chat/engine_terminal.h"
#include "chat/line_phrases.h"
#include "chat/presence.h"
#include "support/chat_mutex.h"
#include "support/utf8.h"

namespace {

constexpr size_t kSayTextLimit = 4000;
constexpr const char* kTermSendPrefix = "::term.send ";

// Queues one message for the bot's long poll; creates the presence when
// asked to.
void QueueFor(const std::string& bot, const std::string& message, bool create) {
  auto found = PresenceMap.find(bot);
  if (found == PresenceMap.end()) {
    if (!create) return;
    found = PresenceMap.emplace(bot, Presence{}).first;
  }
  QueueForPoll(*found, message);
}

// Joins the bot to the channel as a long-poll member unless its presence
// already names it; greets a name the first time. Returns the greeting for
// the caller to copy to the inbox once ChatMutex is let go: the folder and
// file work must not hold up the waiters this line wakes.
std::optional<std::string> JoinAsPollMember(const std::string& bot, Channel& channel) {
  auto found = PresenceMap.find(bot);
  if (found != PresenceMap.end() && found->second.channel == channel.name) return std::nullopt;
  PresenceMap[bot].channel = channel.name;
  channel.pollMembers.insert(bot);
  BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "join", bot, bot + " joined")));
  BroadcastToChannel(channel, RosterJson(channel.name));
  if (!GreetedNames.insert(bot).second) return std::nullopt;
  const std::string greeting = MakeInterpRecord(bot, kEngineGreetingText);
  QueueFor(bot, MsgEnvelope(greeting), true);
  return greeting;
}

}  // namespace

bool ParseTermSend(const std::string& text, std::string& sessionId, std::string& command) {
  const size_t prefix = std::char_traits<char>::length(kTermSendPrefix);
  if (text.size() <= prefix || text.compare(0, prefix, kTermSendPrefix) != 0) return false;
  const size_t lf = text.find('\n', prefix);
  if (lf == std::string::npos) return false;
  std::string id = text.substr(prefix, lf - prefix);
  while (!id.empty() && (id.back() == '\r' || id.back() == ' ' || id.back() == '\t')) id.pop_back();
  if (id.empty()) return false;
  std::string rest = text.substr(lf + 1);
  while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n')) rest.pop_back();
  sessionId = id;
  command = rest;
  return true;
}

void RouteChatLine(const std::string& bot, const std::string& channelName, const std::string& rawText,
                   bool commandsAllowed) {
  std::string session, typed;
  if (ParseTermSend(rawText, session, typed)) {
    SendToBotTerminal(bot, session, typed, commandsAllowed);
    return;
  }
  const std::string name = SanitizeChannelName(channelName.empty() ? "orchestration" : channelName);
  std::string text = rawText;
  TruncateUtf8(text, kSayTextLimit);
  std::optional<DialogBinding> memo;
  std::optional<std::string> greeting;
  EngineLine engine;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Channel& channel = GetOrCreateChannel(name);
    greeting = JoinAsPollMember(bot, channel);
    // A caller that may not run commands is outside loopback: its line
    // carries the outside mark, so no bot takes it for a word of authority.
    // Another's command line reaches outside peers as a mark alone.
    const std::string trimmed = TrimChatLine(text);
    const bool command = commandsAllowed && LineShowsCommand(bot, text, trimmed);
    BroadcastToChannel(channel,
                       MsgEnvelope(AppendChatRecord(channel, "chat", bot, text, !commandsAllowed, 0, "", command)));
    auto binding = DialogBindings.find(channel.name);
    if (binding != DialogBindings.end() && !binding->second.topic.empty()) memo = binding->second;
    const bool consumed = RunLinePhrases(LineSpeaker{bot, channel, nullptr, !commandsAllowed}, text, trimmed);
    engine = ReadEngineLine(bot, text, trimmed, consumed);
    if (engine.terminal == EngineLine::Terminal::kAttached)
      QueueFor(bot, MsgEnvelope(MakeInterpRecord(bot, kEngineAttachedText)), true);
    else if (engine.terminal == EngineLine::Terminal::kDetached)
      QueueFor(bot, MsgEnvelope(MakeInterpRecord(bot, kEngineDetachedText)), true);
    if (!engine.command.empty()) BroadcastInterpQueued(bot, engine.command);
  }
  if (greeting) AppendInbox(bot, *greeting);
  if (!engine.command.empty() && commandsAllowed) {
    if (std::optional<std::string> reply = RunChatCommand(bot, engine.command, true)) {
      std::string record;
      {
        std::lock_guard<std::mutex> lock(ChatMutex);
        if (EngineAttached.count(bot) != 0) *reply += kPromptMarker;
        record = MakeInterpRecord(bot, *reply);
        QueueFor(bot, MsgEnvelope(record), false);
        AppendActionLog(bot, "result", *reply);
      }
      AppendInbox(bot, record);
    }
  }
  if (!engine.verb.empty()) RunChatVerbLine(bot, engine.verb, engine.verbLine);
  if (memo) RunDialogMemo(bot, memo->ctx, memo->topic, text);
}
