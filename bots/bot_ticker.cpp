#include "bots/bot_ticker.h"

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/environment.h"
#include "support/json.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/time.h"

namespace {

std::string TickMessage(std::int64_t ts, const std::string& to, std::uint64_t tick) {
  return "{\"type\":\"msg\",\"msg\":{\"ts\":" + std::to_string(ts) + ",\"kind\":\"dm\",\"from\":\"server\",\"to\":\"" +
         JsonEscape(to) + "\",\"text\":\"tick " + std::to_string(tick) + "\"}}";
}

std::chrono::milliseconds TickPeriod() {
  const long ms = std::atol(GetEnvOrEmpty("MW_TEST_BOT_TICK_MS").c_str());
  return ms > 0 ? std::chrono::milliseconds(ms) : kBotTickPeriod;
}

}  // namespace

std::size_t DeliverBotTick(std::uint64_t tick) {
  const std::vector<std::string> lines = ReadLineList(BotConfigPath());
  const std::set<std::string> roster(lines.begin(), lines.end());
  std::lock_guard<std::mutex> hold(ChatMutex);
  const std::int64_t ts = NowEpochMs();
  std::set<std::string> served;
  std::size_t sent = 0;
  for (auto& [channelName, channel] : ChannelMap) {
    // A bot with several connections, or in several channels, gets one
    // heartbeat per connection and membership.
    for (auto& [id, client] : channel.members) {
      if (roster.count(client->name) == 0) continue;
      if (client->PushText(Event::kBotTick, TickMessage(ts, client->name, tick))) ++sent;
    }
    for (const std::string& name : channel.pollMembers) {
      if (!served.insert(name).second) continue;
      auto found = PresenceMap.find(name);
      if (found == PresenceMap.end() || found->second.pending.size() >= kTickPendingLimit) continue;
      QueueForPoll(*found, TickMessage(ts, name, tick));
      ++sent;
    }
  }
  return sent;
}

void BotTicker() {
  const std::chrono::milliseconds period = TickPeriod();
  std::this_thread::sleep_for(period);
  for (std::uint64_t tick = 1;; ++tick) {
    DeliverBotTick(tick);
    std::this_thread::sleep_for(period);
  }
}
