#include "chat/long_poll.h"

#include <deque>
#include <mutex>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "chat/chat_mutex.h"
#include "chat/chat_names.h"
#include "chat/presence.h"
#include "chat/ws_frame.h"
#include "support/json.h"
#include "support/time.h"
#include "support/utf8.h"

namespace {

constexpr size_t kTextLimit = 4000;

std::uint64_t NowMs() { return static_cast<std::uint64_t>(NowEpochMs()); }

}  // namespace

std::string ChatLongPoll(const std::string& bot, const std::string& requested, std::chrono::milliseconds wait) {
  const std::string name = SanitizeChannelName(requested.empty() ? "orchestration" : requested);
  std::deque<std::string> taken;
  {
    std::unique_lock<std::mutex> lock(ChatMutex);
    Channel& channel = GetOrCreateChannel(name);
    Presence& presence = PresenceMap[bot];
    if (presence.channel != channel.name) {
      presence.channel = channel.name;
      presence.pending.clear();
      channel.pollMembers.insert(bot);
      const size_t skip = channel.history.size() > kPollJoinHistory ? channel.history.size() - kPollJoinHistory : 0;
      for (size_t i = skip; i < channel.history.size(); ++i) presence.pending.push_back(MsgEnvelope(channel.history[i]));
      BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "join", bot, bot + " joined")));
      BroadcastToChannel(channel, RosterJson(channel.name));
    }
    presence.lastSeenMs = NowMs();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The entry may go while the lock is let go (a retirement): look it up
    // after every wake-up.
    auto pendingOf = [&bot]() -> std::deque<std::string>* {
      auto found = PresenceMap.find(bot);
      return found == PresenceMap.end() ? nullptr : &found->second.pending;
    };
    while (pendingOf() && pendingOf()->empty() && std::chrono::steady_clock::now() < deadline)
      ChatPendingSignal.wait_until(lock, deadline);
    // A say wakes every waiter at once and each takes the lock in turn: hold
    // it only to take the queue, and build the answer after letting it go.
    if (std::deque<std::string>* pending = pendingOf()) {
      taken.swap(*pending);
      PresenceMap[bot].lastSeenMs = NowMs();
    }
  }
  size_t size = name.size() + 32;
  for (const std::string& message : taken) size += message.size() + 1;
  std::string answer;
  answer.reserve(size);
  answer += "{\"channel\":\"" + JsonEscape(name) + "\",\"messages\":[";
  for (size_t i = 0; i < taken.size(); ++i) {
    if (i != 0) answer += ',';
    answer += taken[i];
  }
  return answer + "]}";
}

std::string McpReadChannel(const std::string& channel) {
  return ChatLongPoll("mcp", channel.empty() ? "general" : channel);
}

void SendChatDraft(const std::string& bot, const std::string& requested, const std::string& body) {
  const std::string name = SanitizeChannelName(requested.empty() ? "orchestration" : requested);
  std::string text = body;
  TruncateUtf8(text, kTextLimit);
  const std::string frame = EncodeWsFrame(
      kWsText, "{\"type\":\"draft\",\"ts\":" + std::to_string(NowMs()) + ",\"channel\":\"" + JsonEscape(name) +
                   "\",\"from\":\"" + JsonEscape(ToValidUtf8(bot)) + "\",\"text\":\"" +
                   JsonEscape(ToValidUtf8(text)) + "\"}");
  std::lock_guard<std::mutex> lock(ChatMutex);
  auto found = ChannelMap.find(name);
  if (found == ChannelMap.end()) return;
  for (auto& [id, client] : found->second.members) PushToClient(*client, frame);
}
