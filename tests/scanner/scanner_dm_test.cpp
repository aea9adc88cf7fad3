// The scanner's direct messages: the record's shape and escaping, a queue
// past the chat's 512 that drops nothing and keeps the order, the inbox
// line whether or not the bot is present, and nothing for no bot.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "../chat/chat_workspace.h"
#include "bots/bot_home.h"
#include "chat/channels.h"
#include "scanner/scanner_dm.h"
#include "support/chat_mutex.h"

TEST(ScannerDm, RecordMembersInOrderAndEscaped) {
  EXPECT_EQ(ScannerDmRecord(42, "ovs", "say \"hi\"\nnext\\\x01 \xff"),
            "{\"ts\":42,\"kind\":\"dm\",\"from\":\"scanner\",\"to\":\"ovs\",\"text\":\"say \\\"hi\\\"\\nnext\\\\\\u0001 "
            "\xef\xbf\xbd\"}");
}

TEST(ScannerDm, PastTheChatsLimitNothingIsDroppedAndOrderHolds) {
  chat_test::Workspace();
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    auto& pending = PresenceMap["dm-ovs"].pending;
    pending.clear();
    for (std::size_t i = 0; i < kPendingLimit; ++i) pending.push_back("{\"older\":" + std::to_string(i) + "}");
  }
  ScannerDm("dm-ovs", "first");
  ScannerDm("dm-ovs", "second");
  std::lock_guard<std::mutex> lock(ChatMutex);
  const auto& pending = PresenceMap["dm-ovs"].pending;
  ASSERT_EQ(pending.size(), kPendingLimit + 2);
  EXPECT_EQ(pending.front(), "{\"older\":0}");
  EXPECT_NE(pending[kPendingLimit].str().find("\"to\":\"dm-ovs\",\"text\":\"first\"}}"), std::string::npos);
  EXPECT_EQ(pending[kPendingLimit].str().rfind("{\"type\":\"msg\",\"msg\":{\"ts\":", 0), 0u);
  EXPECT_NE(pending.back().str().find("\"text\":\"second\"}}"), std::string::npos);
  const std::string inbox = chat_test::ReadFile(BotHomePath("dm-ovs") + "/inbox.log");
  EXPECT_NE(inbox.find("\"text\":\"first\"}\n{\"ts\":"), std::string::npos);
  EXPECT_NE(inbox.find("\"text\":\"second\"}\n"), std::string::npos);
}

TEST(ScannerDm, AbsentBotsGetTheInboxOnlyAndNoBotGetsNothing) {
  chat_test::Workspace();
  ScannerDm("dm-away", "found one");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    EXPECT_EQ(PresenceMap.count("dm-away"), 0u);  // no entry made for it
  }
  EXPECT_NE(chat_test::ReadFile(BotHomePath("dm-away") + "/inbox.log").find("\"text\":\"found one\"}"),
            std::string::npos);
  const auto before = std::distance(std::filesystem::directory_iterator(BotsRootPath()),
                                    std::filesystem::directory_iterator());
  ScannerDm("", "nobody");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(BotsRootPath()), std::filesystem::directory_iterator()),
            before);
}
