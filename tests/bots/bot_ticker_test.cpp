// One heartbeat tick in process over real loopback sockets: which members of
// which channels get "tick N", and which long-poll readers get it queued.
// The start-to-first-tick timing is checked through a real resident in the
// chat's end-to-end tests of the bots.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../chat/chat_workspace.h"
#include "../server/ws_pair.h"
#include "bots/bot_ticker.h"
#include "chat/channels.h"
#include "support/chat_mutex.h"

namespace {

// A WebSocket member joined to a channel under a name, as a join leaves it.
class Member {
 public:
  Member(const std::string& channel, const std::string& name) : pair_("") {
    std::lock_guard<std::mutex> lock(ChatMutex);
    pair_.client().name = name;
    pair_.client().channel = channel;
    channel_ = &GetOrCreateChannel(channel);
    channel_->members[pair_.client().id] = &pair_.client();
  }
  ~Member() {
    std::lock_guard<std::mutex> lock(ChatMutex);
    channel_->members.erase(pair_.client().id);
  }
  // A frame that must come gets a minute; one that must not, 300 ms.
  std::string Next(int timeoutMs = 60000) { return pair_.NextPayload(timeoutMs); }

 private:
  ws_test::JoinedPair pair_;
  Channel* channel_ = nullptr;
};

void AddPoller(const std::string& channel, const std::string& name, size_t pending) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  GetOrCreateChannel(channel).pollMembers.insert(name);
  PresenceMap[name].pending.assign(pending, "{}");
}

std::deque<ChatLine> Pending(const std::string& name) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  return PresenceMap[name].pending;
}

std::string TextOf(const std::string& message) {
  const auto at = message.find("\"text\":\"");
  return at == std::string::npos ? message : message.substr(at + 8, message.find('"', at + 8) - at - 8);
}

TEST(BotTicker, RosterBotsGetTheTickPeopleAndOtherCasesNone) {
  chat_test::WriteFile(chat_test::Workspace() + "/.Marrowin/config/bot.cfg", "# roster\nAlpha   \n\nbravo\n");
  Member alpha("tick-a", "Alpha");
  Member alphaTwice("tick-b", "Alpha");
  Member person("tick-a", "ann");
  Member otherCase("tick-a", "Bravo");
  AddPoller("tick-a", "poller", 0);
  AddPoller("tick-b", "poller", 0);
  AddPoller("tick-a", "full", kTickPendingLimit);
  AddPoller("tick-b", "nearly", kTickPendingLimit - 1);

  DeliverBotTick(7);
  const std::string first = alpha.Next();
  EXPECT_NE(first.find("{\"type\":\"msg\",\"msg\":{\"ts\":"), std::string::npos) << first;
  EXPECT_NE(first.find(",\"kind\":\"dm\",\"from\":\"server\",\"to\":\"Alpha\",\"text\":\"tick 7\"}}"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("seq"), std::string::npos);
  EXPECT_EQ(TextOf(alphaTwice.Next()), "tick 7") << "one per connection and membership";
  EXPECT_EQ(person.Next(300), "<none>");
  EXPECT_EQ(otherCase.Next(300), "<none>") << "names compare byte for byte";

  EXPECT_EQ(Pending("poller").size(), 1u) << "one per long-poll name, not per channel";
  EXPECT_EQ(TextOf(Pending("poller").back()), "tick 7");
  EXPECT_EQ(Pending("full").size(), kTickPendingLimit) << "a full queue is left alone";
  EXPECT_EQ(TextOf(Pending("nearly").back()), "tick 7");

  // The roster is read every tick: a bot dropped from it gets nothing more.
  chat_test::WriteFile(chat_test::Workspace() + "/.Marrowin/config/bot.cfg", "Bravo\n");
  DeliverBotTick(8);
  EXPECT_EQ(alpha.Next(300), "<none>");
  EXPECT_EQ(TextOf(otherCase.Next()), "tick 8");
  EXPECT_EQ(TextOf(Pending("poller").back()), "tick 8") << "long-poll readers are not filtered by the roster";
}

}  // namespace
