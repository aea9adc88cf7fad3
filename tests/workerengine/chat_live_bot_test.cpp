// A worker that is a chat bot: its prompts go out as direct messages from
// the node's name, its direct messages to the node answer them oldest
// first, and its leaving ends what is still open with an error.
#include <gtest/gtest.h>

#include <mutex>

#include "../chat/chat_workspace.h"
#include "chat/direct_messages.h"
#include "chat/dm_writer.h"
#include "support/chat_mutex.h"
#include "workerengine/chat_live_bot.h"
#include "workerengine/live_bot_sessions.h"

namespace {

int Poll(std::uint64_t session, std::string* text = nullptr) { return PollLiveBotSession(session, text); }

void Dm(const std::string& from, const std::string& to, const std::string& text) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  SendDirectMessage(from, to, text);
}

}  // namespace

TEST(ChatLiveBot, DirectMessagesAnswerTheOldestOpenPromptAndLeavingEndsTheRest) {
  chat_test::Workspace();
  InstallChatLiveBots();
  ChatLiveBot* ada = ChatLiveBot::Make("loom", "ada");
  ChatLiveBot* adaAgain = ChatLiveBot::Make("loom", "ada");  // the same bot on a second seat
  ChatLiveBot* bea = ChatLiveBot::Make("loom", "bea");
  std::uint64_t first, second, third, other;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    first = RequestLiveBot(ada, "r0.L", "first prompt");
    second = RequestLiveBot(adaAgain, "r0.R", "second prompt");
    third = RequestLiveBot(ada, "r0.L", "third prompt");
    other = RequestLiveBot(bea, "r1.L", "for bea");
  }
  for (std::uint64_t id : {first, second, third, other}) EXPECT_NE(id, 0u);
  EXPECT_TRUE(first < second && second < third && third < other);
  FlushDmWrites();  // the log lines are written after the chat lock
  const std::string log = chat_test::ReadFile(DmLogPath());
  EXPECT_NE(log.find("\"from\":\"loom\",\"to\":\"ada\",\"text\":\"second prompt\""), std::string::npos) << log;

  // Only the bot's messages to the node answer, one prompt each, oldest
  // first across its seats.
  Dm("ada", "elsewhere", "not an answer");
  Dm("loom", "ada", "the node's own message");
  Dm("mallory", "loom", "someone else");
  EXPECT_EQ(Poll(first), 0);
  Dm("ada", "loom", "one");
  Dm("ada", "loom", "two");
  std::string text;
  EXPECT_EQ(Poll(first, &text), 1);
  EXPECT_EQ(text, "one");
  EXPECT_EQ(Poll(second, &text), 1);
  EXPECT_EQ(text, "two");
  EXPECT_EQ(Poll(third), 0);

  // Leaving ends the bot's open prompts, not another bot's.
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    NotifyDmNameGone("ada");
  }
  EXPECT_EQ(Poll(third), -1);
  EXPECT_EQ(Poll(other), 0);
  // A detached seat ends its prompts too; a message after that answers
  // nothing.
  bea->EndOpenPrompts();
  EXPECT_EQ(Poll(other), -1);
  Dm("bea", "loom", "late");
  EXPECT_EQ(Poll(other), -1);

  for (auto [bot, id] : {std::pair<LiveBot*, std::uint64_t>{ada, first}, {adaAgain, second}, {ada, third}, {bea, other}})
    EndLiveBotSession(bot, id);
  DrainLiveBotSessions();
  for (LiveBot* bot : {static_cast<LiveBot*>(ada), static_cast<LiveBot*>(adaAgain), static_cast<LiveBot*>(bea)})
    bot->Drop();
  InstallDmWatcher(nullptr);
}
