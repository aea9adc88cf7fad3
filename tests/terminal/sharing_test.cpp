// Sharing a real terminal session with bots, in process: chat members over
// real loopback sockets (one a namesake joined from outside), a long-poll
// bot with its Presence, and input typed by the bot it is shared with.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>

#include "../chat/chat_workspace.h"
#include "chat/channels.h"
#include "chat/chat_client.h"
#include "platform/net.h"
#include "support/caller_context.h"
#include "support/chat_mutex.h"
#include "terminal/terminal_sessions.h"
#include "terminal/terminal_sharing.h"

namespace {

// A WebSocket member of a channel whose frames the test reads.
class Member {
 public:
  Member(const std::string& channel, const std::string& name, bool loopback) {
    platform::Socket listener = platform::BindListener(0, nullptr);
    platform::Listen(listener, nullptr);
    peer_ = platform::ConnectLoopback(platform::LocalPort(listener), 5000);
    server_ = platform::Accept(listener).socket;
    std::lock_guard<std::mutex> lock(ChatMutex);
    client_ = std::make_unique<ChatClient>(server_, loopback);
    client_->name = name;
    client_->channel = channel;
    channel_ = &GetOrCreateChannel(channel);
    channel_->members[client_->id] = client_.get();
  }
  ~Member() {
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      channel_->members.erase(client_->id);
    }
    platform::ShutdownBoth(server_);
    client_.reset();
  }
  // Everything received until the text shows up (or polls × 100 ms pass).
  const std::string& Until(const std::string& text, int polls = 50) {
    for (int i = 0; i < polls && received_.find(text) == std::string::npos; ++i) {
      char chunk[65536];
      long n = platform::ReceiveWithin(peer_, chunk, sizeof chunk, 100);
      if (n > 0) received_.append(chunk, static_cast<std::size_t>(n));
    }
    return received_;
  }

 private:
  platform::Socket peer_;
  platform::Socket server_;
  std::unique_ptr<ChatClient> client_;
  Channel* channel_ = nullptr;
  std::string received_;
};

std::string PendingOf(const std::string& name) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  std::string all;
  for (const std::string& message : PresenceMap[name].pending) all += message + "\n";
  return all;
}

class TerminalSharing : public testing::Test {
 protected:
  void SetUp() override { chat_test::Workspace(); }
};

TEST_F(TerminalSharing, RefusalsBeforeAnythingIsShared) {
  std::string error;
  EXPECT_FALSE(ShareTerminalWithBot("t999999", "scout", &error));
  EXPECT_EQ(error, "no such terminal");
  const std::string id = OpenTerminal("cat", 80, 24);
  ASSERT_FALSE(id.empty());
  EXPECT_FALSE(ShareTerminalWithBot(id, "nobody", &error));
  EXPECT_EQ(error, "selected bot is not connected");
  // A namesake from outside does not make the bot connected.
  Member outsider("share-x", "outsider", false);
  EXPECT_FALSE(ShareTerminalWithBot(id, "outsider", &error));
  EXPECT_EQ(error, "selected bot is not connected");
  CloseTerminal(id);
}

TEST_F(TerminalSharing, TheBotSeesTheScreenOutputAndEndAndAloneMayType) {
  Member scout("share-a", "scout", true);
  Member namesake("share-b", "scout", false);
  Member eve("share-a", "eve", true);
  const std::string id = OpenTerminal("sh", 80, 24);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(SendTerminalLine(id, "echo before-$((40+1))"));
  for (int i = 0; i < 1200; ++i) {
    TerminalRead read;
    if (ReadTerminal(id, 0, read) && read.data.find("before-41") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string error;
  ASSERT_TRUE(ShareTerminalWithBot(id, "scout", &error)) << error;
  const std::string attach = scout.Until("before-41");
  EXPECT_NE(attach.find("\"kind\":\"dm\",\"from\":\"terminal\",\"to\":\"scout\",\"terminal\":\"" + id +
                        "\",\"text\":\"[terminal " + id + "]\\nTERMINAL ATTACHED. You may read this terminal's "
                        "private output and drive it.\\nTo send one line without publishing it to chat, reply "
                        "exactly:\\n::term.send " + id + "\\n<command>\\n\\nCurrent screen:\\n"),
            std::string::npos)
      << attach;

  {
    CallerContext::Scope trusted("", false, true);
    EXPECT_TRUE(BotTerminalSend("scout", id, "echo typed-$((6*7))", &error)) << error;
    EXPECT_FALSE(BotTerminalSend("eve", id, "echo eve-$((6*7))", &error));
    EXPECT_EQ(error, "terminal is not shared with this bot");
    EXPECT_FALSE(BotTerminalSend("scout", id, "", &error));
    EXPECT_EQ(error, "empty terminal input");
  }
  {
    CallerContext::Scope untrusted("", false, false);
    EXPECT_FALSE(BotTerminalSend("scout", id, "echo sneaky-$((6*7))", &error));
    EXPECT_EQ(error, "terminal input is refused for this speaker");
  }
  EXPECT_NE(scout.Until("typed-42").find("typed-42"), std::string::npos);
  EXPECT_NE(eve.Until("terminal is not shared").find("ERROR: terminal is not shared with this bot"),
            std::string::npos);
  {
    CallerContext::Scope trusted("", false, true);
    ASSERT_TRUE(BotTerminalSend("scout", id, "exit 3", &error)) << error;
  }
  const std::string all = scout.Until("[session ended, exit 3]");
  EXPECT_NE(all.find("[session ended, exit 3]"), std::string::npos) << all;
  EXPECT_NE(all.find("ERROR: empty terminal input"), std::string::npos);
  EXPECT_EQ(all.find("eve-42"), std::string::npos) << "nothing of eve's was typed";
  EXPECT_EQ(all.find("sneaky-42"), std::string::npos) << "nothing untrusted was typed";
  EXPECT_EQ(namesake.Until("typed-42", 5).find("terminal"), std::string::npos)
      << "a namesake from outside gets no terminal output";
  CloseTerminal(id);
}

TEST_F(TerminalSharing, ALongPollBotGetsItQueuedAndInItsInbox) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap["poller"];
  }
  const std::string id = OpenTerminal("cat", 80, 24);
  ASSERT_FALSE(id.empty());
  std::string error;
  ASSERT_TRUE(ShareTerminalWithBot(id, "poller", &error)) << error;
  ASSERT_TRUE(SendTerminalLine(id, "ping-\xC3\xA9"));
  for (int i = 0; i < 1200 && PendingOf("poller").find("ping-") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string pending = PendingOf("poller");
  EXPECT_EQ(pending.rfind("{\"type\":\"msg\",\"msg\":{\"ts\":", 0), 0u) << pending;
  EXPECT_NE(pending.find("TERMINAL ATTACHED"), std::string::npos);
  EXPECT_NE(pending.find("ping-\xC3\xA9"), std::string::npos) << pending;
  const std::string inbox = chat_test::ReadFile(chat_test::Workspace() + "/.Marrowin/bots/poller/inbox.log");
  EXPECT_NE(inbox.find("\"from\":\"terminal\""), std::string::npos) << inbox;
  CloseTerminal(id);
}

}  // namespace
