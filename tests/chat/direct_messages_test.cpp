// Direct messages: the counter continued from the log, delivery to every
// connection of the addressee, the long-poll queue and the inbox, and the
// thread read back from the log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "../server/ws_pair.h"
#include "bots/bot_home.h"
#include "chat/chat_log_reader.h"
#include "chat/direct_messages.h"
#include "chat/dm_writer.h"
#include "chat/outside_bounds.h"
#include "chat_workspace.h"
#include "support/chat_mutex.h"
#include "support/roots.h"
#include "support/json.h"
#include "tests/platform/fifo_wait.h"

using chat_test::ReadFile;
using chat_test::WriteFile;

TEST(DirectMessages, CounterContinuesAfterTheLogAndReachesEveryConnection) {
  chat_test::Workspace();
  WriteFile(DmLogPath(), "a\nb\n\nc\r\nd\ne\n\r\nf\ng");  // 7 non-empty lines, 2 blank
  LoadDmLog();
  ws_test::JoinedPair inOps("dm-ops"), inDev("dm-dev"), other("dm-dev");
  std::string echo;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    EXPECT_EQ(DmSeq, 7u);
    inOps.client().name = "rex";
    inDev.client().name = "rex";
    other.client().name = "someone";
    GetOrCreateChannel("dm-ops").members[inOps.client().id] = &inOps.client();
    GetOrCreateChannel("dm-dev").members[inDev.client().id] = &inDev.client();
    GetOrCreateChannel("dm-dev").members[other.client().id] = &other.client();
    EXPECT_TRUE(SendDirectMessage("ann", "rex", "hi \"rex\"", &echo));
  }
  FlushDmWrites();
  EXPECT_EQ(JsonFindInt(echo, "seq", 0), 8);
  EXPECT_EQ(echo.rfind("{\"type\":\"msg\",\"msg\":{\"seq\":8,\"ts\":", 0), 0u);
  EXPECT_NE(echo.find("\"kind\":\"dm\",\"from\":\"ann\",\"to\":\"rex\",\"text\":\"hi \\\"rex\\\"\"}}"),
            std::string::npos);
  EXPECT_EQ(inOps.NextPayload(), echo);
  EXPECT_EQ(inDev.NextPayload(), echo);
  EXPECT_EQ(other.NextPayload(500), "<none>");
  // A WebSocket user has no presence: no inbox line.
  EXPECT_EQ(ReadFile(BotsRootPath() + "/rex/inbox.log"), "");
  const std::string record = echo.substr(20, echo.size() - 21) + "\n";
  const std::string log = ReadFile(DmLogPath());
  EXPECT_EQ(log.substr(log.size() - record.size()), record);
  std::lock_guard<std::mutex> lock(ChatMutex);
  GetOrCreateChannel("dm-ops").members.clear();
  GetOrCreateChannel("dm-dev").members.clear();
}

TEST(DirectMessages, LongPollBotGetsQueueWakeAndInboxLine) {
  chat_test::Workspace();
  std::string echo;
  std::uint64_t before = 0;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap["poll-bot"].channel = "general";
    SendDirectMessage("ann", "poll-bot", "ping", &echo);
    ASSERT_EQ(PresenceMap["poll-bot"].pending.size(), 1u);
    EXPECT_EQ(PresenceMap["poll-bot"].pending.front(), echo);
    // Nobody at all: still numbered, logged and echoed.
    before = DmSeq;
    SendDirectMessage("ann", "nobody", "x");
    EXPECT_EQ(DmSeq, before + 1);
    // A name that is no file name cannot write outside the bots folder.
    PresenceMap["../escape"];
    SendDirectMessage("ann", "../escape", "x");
  }
  FlushDmWrites();
  const std::string record = echo.substr(20, echo.size() - 21);
  EXPECT_EQ(ReadFile(BotsRootPath() + "/poll-bot/inbox.log"), record + "\n");
  EXPECT_NE(ReadFile(DmLogPath()).find("\"to\":\"nobody\""), std::string::npos);
  EXPECT_EQ(ReadFile(chat_test::Workspace() + "/.Marrowin/escape/inbox.log"), "");
  EXPECT_NE(ReadFile(BotsRootPath() + "/" + SafeFileName("../escape") + "/inbox.log"), "");
  std::lock_guard<std::mutex> lock(ChatMutex);
  PresenceMap.erase("poll-bot");
  PresenceMap.erase("../escape");
}

// The disk work is done once ChatMutex is let go, by a writer or by a
// flush, and both files keep the order the messages were numbered in, also
// against an inbox line written straight away and senders on many threads.
TEST(DirectMessages, LinesWrittenAfterTheLockInNumberOrder) {
  chat_test::Workspace();
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap["order-bot"].channel = "general";
  }
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard<std::mutex> lock(ChatMutex);
        SendDirectMessage("s" + std::to_string(t), "order-bot", std::to_string(i));
      }
    });
  for (std::thread& sender : senders) sender.join();
  AppendInbox("order-bot", "{\"seq\":999999,\"last\":true}");  // after every queued line, written on return
  const auto Seqs = [](const std::string& text, const std::string& to) {
    std::vector<long> seqs;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"to\":\"" + to + "\"") != std::string::npos || line.find("\"last\"") != std::string::npos)
        seqs.push_back(JsonFindInt(line, "seq", 0));
    return seqs;
  };
  const std::vector<long> inbox = Seqs(ReadFile(BotsRootPath() + "/order-bot/inbox.log"), "order-bot");
  ASSERT_EQ(inbox.size(), 201u);
  EXPECT_TRUE(std::is_sorted(inbox.begin(), inbox.end()));
  EXPECT_EQ(inbox.back(), 999999);
  FlushDmWrites();
  const std::vector<long> log = Seqs(ReadFile(DmLogPath()), "order-bot");
  ASSERT_EQ(log.size(), 200u);
  EXPECT_TRUE(std::is_sorted(log.begin(), log.end()));
  EXPECT_EQ(std::vector<long>(inbox.begin(), inbox.end() - 1), log);
  std::lock_guard<std::mutex> lock(ChatMutex);
  PresenceMap.erase("order-bot");
}

TEST(DirectMessages, ThreadOfTwoNamesFromTheLog) {
  chat_test::Workspace();
  const std::string path = chat_test::Workspace() + "/thread.log";
  std::string log;
  for (int i = 1; i <= 150; ++i)
    log += "{\"seq\":" + std::to_string(i) + ",\"ts\":" + std::to_string(1000 + i) + ",\"kind\":\"dm\",\"from\":\"" +
           (i % 2 ? "a" : "b") + "\",\"to\":\"" + (i % 2 ? "b" : "a") + "\",\"text\":\"t\"}\n";
  log += "{\"seq\":151,\"ts\":1,\"kind\":\"dm\",\"from\":\"a\",\"to\":\"c\",\"text\":\"t\"}\n";
  log += "{\"seq\":152,\"kind\":\"dm\",\"from\":\"a\",\"to\":\"b\",\"text\":\"no ts\"}\n\n";
  log += "{\"seq\":153,\"ts\":9999,\"kind\":\"dm\",\"from\":\"a\",\"to\":\"b\",\"text\":\"half";  // being written
  WriteFile(path, log);
  auto thread = ReadDmThread(path, "a", "b", 0, 100);
  ASSERT_EQ(thread.size(), 100u);
  EXPECT_EQ(JsonFindInt(thread.front(), "seq", 0), 52);
  EXPECT_EQ(JsonFindInt(thread.back(), "seq", 0), 153);  // taken as it stands: matched and has a ts
  EXPECT_EQ(ReadDmThread(path, "b", "a", 0, 100), thread);
  auto since = ReadDmThread(path, "a", "b", 1149, 100);
  ASSERT_EQ(since.size(), 2u);
  EXPECT_EQ(JsonFindInt(since.front(), "seq", 0), 150);
  EXPECT_TRUE(ReadDmThread(path + ".missing", "a", "b", 0, 100).empty());
}

// A link or a FIFO planted at a log's name reads as a missing log: the
// records a link leads to are not taken, and no reader waits for a writer.
TEST(DirectMessages, ALinkOrFifoAtALogReadsAsNoLog) {
  const std::string real = chat_test::Workspace() + "/real-thread.log";
  std::string log;
  for (int i = 1; i <= 3; ++i)
    log += "{\"seq\":" + std::to_string(i) + ",\"ts\":" + std::to_string(i) +
           ",\"kind\":\"dm\",\"from\":\"a\",\"to\":\"b\",\"text\":\"t\"}\n";
  WriteFile(real, log);
  ASSERT_EQ(ReadDmThread(real, "a", "b", 0, 100).size(), 3u);
  ASSERT_EQ(ReadChatLogSummary(real, 10).lines, 3u);
  const std::string link = chat_test::Workspace() + "/linked.log", fifo = chat_test::Workspace() + "/fifo.log";
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {link, fifo}) {
    SCOPED_TRACE(path);
    const auto thread = testing_files::CallBesideFifo(path, [&] { return ReadDmThread(path, "a", "b", 0, 100); });
    EXPECT_TRUE(thread.unaided) << "the reader waited for a writer";
    EXPECT_TRUE(thread.result.empty());
    const auto summary = testing_files::CallBesideFifo(path, [&] { return ReadChatLogSummary(path, 10); });
    EXPECT_TRUE(summary.unaided) << "the reader waited for a writer";
    EXPECT_EQ(summary.result.lines, 0u);
    EXPECT_TRUE(summary.result.newest.empty());
  }
}

TEST(DirectMessages, ThreadReadsAcrossBlocksOfALargeLog) {
  // Lines of varied length, so that some straddle the reader's 1 MiB blocks.
  const std::string path = chat_test::Workspace() + "/large-thread.log";
  std::string log;
  int matching = 0;
  for (int i = 1; log.size() < (3u << 20); ++i) {
    const bool pair = i % 3 != 0;
    matching += pair;
    log += "{\"seq\":" + std::to_string(i) + ",\"ts\":" + std::to_string(i) + ",\"kind\":\"dm\",\"from\":\"" +
           (pair ? "a" : "z") + "\",\"to\":\"b\",\"text\":\"" + std::string(static_cast<size_t>(i % 997), 'x') +
           "\"}" + (i % 5 ? "\n" : "\r\n");
  }
  WriteFile(path, log);
  const auto all = ReadDmThread(path, "a", "b", 0, 1u << 30);
  ASSERT_EQ(all.size(), static_cast<size_t>(matching));
  for (size_t i = 1; i < all.size(); ++i)
    ASSERT_LT(JsonFindInt(all[i - 1], "seq", 0), JsonFindInt(all[i], "seq", 0));
  for (const std::string& line : all) ASSERT_EQ(line.back(), '}');
  const auto newest = ReadDmThread(path, "a", "b", 0, 100);
  EXPECT_EQ(newest, std::vector<std::string>(all.end() - 100, all.end()));
}

// What outside senders add to a bot's inbox is bounded by chat.outsidelog
// like the chat logs: past it the inbox becomes inbox.log.1, holding the
// older lines. A local sender's lines never rotate it.
TEST(DirectMessages, OutsideLinesRotateTheInbox) {
  chat_test::Workspace();
  const std::string config = MainConfigPath();
  std::filesystem::create_directories(std::filesystem::path(config).parent_path());
  chat_test::WriteFile(config, "chat.outsidelog = 65536\n");
  ASSERT_EQ(LoadOutsideChatBounds().logBytes, 65536);
  const std::string inbox = BotsRootPath() + "/inbox-bound/inbox.log";
  const std::string text(4000, 'x');
  auto Send = [&](bool outside, int count) {
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      PresenceMap["inbox-bound"].channel = "general";
      for (int i = 0; i < count; ++i) SendDirectMessage("sender", "inbox-bound", text, nullptr, outside);
    }
    FlushDmWrites();
  };
  Send(false, 40);
  EXPECT_FALSE(std::filesystem::exists(inbox + ".1")) << "local lines rotate nothing";
  Send(true, 100);
  ASSERT_TRUE(std::filesystem::exists(inbox + ".1"));
  EXPECT_LE(std::filesystem::file_size(inbox) + std::filesystem::file_size(inbox + ".1"), 2u * (65536 + 4200));
  EXPECT_NE(ReadFile(inbox + ".1").find(text), std::string::npos);

  std::filesystem::remove(config);
  LoadOutsideChatBounds();
  std::lock_guard<std::mutex> lock(ChatMutex);
  PresenceMap.erase("inbox-bound");
}
