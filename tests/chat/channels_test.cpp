// Channels on a real disk with real client sockets: loading a log back,
// numbering, the history cut, broadcasting to WebSocket and long-poll
// members, member names and renames. How a queued line wakes a waiting
// poll is in long_poll_test.cpp.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <deque>
#include <mutex>
#include <thread>

#include "../server/ws_pair.h"
#include "chat/channels.h"
#include "chat/chat_names.h"
#include "chat/long_poll.h"
#include "chat/name_holders.h"
#include "chat/presence.h"
#include "chat_workspace.h"
#include "support/chat_mutex.h"
#include "support/json.h"

using chat_test::ReadFile;
using chat_test::WriteFile;

namespace {

// A fixture log of `lines` records with blank lines and CRLF endings
// among them.
void WriteFixtureLog(const std::string& channel, int lines) {
  std::string log;
  for (int i = 1; i <= lines; ++i) {
    log += "{\"seq\":" + std::to_string(i) + ",\"text\":\"r" + std::to_string(i) + "\"}";
    log += i % 7 == 0 ? "\r\n" : "\n";
    if (i % 100 == 0) log += i % 200 == 0 ? "\r\n" : "\n";
  }
  WriteFile(ChannelLogPath(channel), log);
}

}  // namespace

TEST(Channels, LogLoadsBackAsCountAndNewestThousand) {
  chat_test::Workspace();
  WriteFixtureLog("loaded", 2500);
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& channel = GetOrCreateChannel("loaded");
  EXPECT_EQ(channel.seq, 2500u);
  ASSERT_EQ(channel.history.size(), 1000u);
  EXPECT_EQ(channel.history.front(), "{\"seq\":1501,\"text\":\"r1501\"}");
  EXPECT_EQ(channel.history.back(), "{\"seq\":2500,\"text\":\"r2500\"}");  // CR stripped
  const std::string record = AppendChatRecord(channel, "chat", "ann", "hello");
  EXPECT_EQ(JsonFindInt(record, "seq", 0), 2501);
  EXPECT_EQ(ReadFile(ChannelLogPath("loaded")).substr(ReadFile(ChannelLogPath("loaded")).size() - record.size() - 1),
            record + "\n");
  EXPECT_EQ(&GetOrCreateChannel("loaded"), &channel);

  // A last line without LF counts; a new channel starts at 1.
  WriteFile(ChannelLogPath("unended"), "{\"a\":1}\n\r\n{\"a\":2}");
  EXPECT_EQ(GetOrCreateChannel("unended").seq, 2u);
  Channel& fresh = GetOrCreateChannel("fresh-one");
  EXPECT_EQ(JsonFindInt(AppendChatRecord(fresh, "chat", "a", "b"), "seq", 0), 1);
}

// A rotated log loads as one: numbers go on from the newest record (the
// log alone holds fewer lines than were numbered), and the history reads on
// into the rotated part when the log holds fewer than a thousand. Rotation
// moves the log aside only once it holds the bound, replacing the part
// before; a name that is no regular file is left alone.
TEST(Channels, ARotatedLogLoadsAsOne) {
  chat_test::Workspace();
  struct Case {
    const char* channel;
    int rotated;  // records 1..rotated in <log>.1
    int current;  // the records after them in <log>
    std::uint64_t seq;
    std::size_t history;
    int firstInHistory;
  } cases[] = {
      {"rot-both", 1500, 20, 1520, 1000, 521},
      {"rot-fresh", 300, 0, 300, 300, 1},
      {"rot-full", 1500, 1200, 2700, 1000, 1701},
      {"rot-none", 0, 5, 5, 5, 1},
  };
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (const Case& c : cases) {
    std::string older, newer;
    for (int i = 1; i <= c.rotated + c.current; ++i)
      (i <= c.rotated ? older : newer) += "{\"seq\":" + std::to_string(i) + ",\"text\":\"r\"}\n";
    if (c.rotated > 0) WriteFile(RotatedLogPath(ChannelLogPath(c.channel)), older);
    WriteFile(ChannelLogPath(c.channel), newer);
    Channel& channel = GetOrCreateChannel(c.channel);
    EXPECT_EQ(channel.seq, c.seq) << c.channel;
    ASSERT_EQ(channel.history.size(), c.history) << c.channel;
    EXPECT_EQ(RecordSeq(channel.history.front()), static_cast<std::uint64_t>(c.firstInHistory)) << c.channel;
    EXPECT_EQ(RecordSeq(AppendChatRecord(channel, "chat", "ann", "next")), c.seq + 1) << c.channel;
  }

  const std::string log = ChannelLogPath("rot-move");
  WriteFile(log, std::string(99, 'a'));
  WriteFile(RotatedLogPath(log), "the part before");
  RotateLogPast(log, 100);
  EXPECT_EQ(ReadFile(RotatedLogPath(log)), "the part before") << "below the bound nothing moves";
  WriteFile(log, std::string(100, 'a'));
  RotateLogPast(log, 100);
  EXPECT_EQ(ReadFile(RotatedLogPath(log)), std::string(100, 'a'));
  EXPECT_FALSE(std::filesystem::exists(log));
  std::filesystem::create_directory(log);
  RotateLogPast(log, 0);
  EXPECT_TRUE(std::filesystem::is_directory(log));

  struct SeqCase {
    const char* record;
    std::uint64_t seq;
  } seqs[] = {{"{\"seq\":42,\"ts\":1}", 42}, {"{\"ts\":1,\"seq\":42}", 0}, {"", 0}, {"{\"seq\":99999999999999999999}", 0}};
  for (const SeqCase& c : seqs) EXPECT_EQ(RecordSeq(c.record), c.seq) << c.record;
}

TEST(Channels, RecordsEscapeAndRepairTheirTexts) {
  chat_test::Workspace();
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& channel = GetOrCreateChannel("escapes");
  const std::string record = AppendChatRecord(channel, "chat", "a\"b", "$(rm -rf /) `x`\n\xff");
  EXPECT_NE(record.find(",\"kind\":\"chat\",\"from\":\"a\\\"b\",\"text\":\"$(rm -rf /) `x`\\n\xef\xbf\xbd\"}"),
            std::string::npos);
  EXPECT_EQ(record.rfind("{\"seq\":1,\"ts\":", 0), 0u);
}

TEST(Channels, HistoryIsCutInBatches) {
  chat_test::Workspace();
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& channel = GetOrCreateChannel("batches");
  for (int i = 0; i < 2000; ++i) AppendChatRecord(channel, "chat", "a", std::to_string(i));
  EXPECT_EQ(channel.history.size(), 2000u);
  AppendChatRecord(channel, "chat", "a", "2000");
  ASSERT_EQ(channel.history.size(), 1000u);
  EXPECT_EQ(JsonFindString(channel.history.front(), "text"), "1001");
}

TEST(Channels, BroadcastReachesSocketsAndBoundedQueues) {
  chat_test::Workspace();
  ws_test::JoinedPair first("bcast"), second("bcast");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Channel& channel = GetOrCreateChannel("bcast");
    channel.members[first.client().id] = &first.client();
    channel.members[second.client().id] = &second.client();
    channel.pollMembers = {"poller", "ghost"};  // ghost has no presence
    PresenceMap["poller"].pending.assign(512, "old");
    PresenceMap["poller"].pending.front() = "oldest";
    BroadcastToChannel(channel, "{\"type\":\"x\"}");
  }
  EXPECT_EQ(first.NextPayload(), "{\"type\":\"x\"}");
  EXPECT_EQ(second.NextPayload(), "{\"type\":\"x\"}");
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_EQ(PresenceMap["poller"].pending.size(), 512u);
  EXPECT_EQ(PresenceMap["poller"].pending.front(), "old");
  EXPECT_EQ(PresenceMap["poller"].pending.back(), "{\"type\":\"x\"}");
  EXPECT_EQ(PresenceMap.count("ghost"), 0u);
  Channel& channel = GetOrCreateChannel("bcast");
  channel.members.clear();
  channel.pollMembers.clear();
}

// A name's queue holds one roster, the newest, and about kPendingByteLimit
// bytes; a name that neither polled nor chatted for kIdleQueueDropMs loses
// its queue and queues nothing until it polls again.
TEST(Channels, PollQueuesKeepTheNewestRosterStayWithinTheirBytesAndLapse) {
  chat_test::Workspace();
  std::lock_guard<std::mutex> lock(ChatMutex);
  PresenceMap.erase("bounded");
  auto& entry = *PresenceMap.try_emplace("bounded").first;
  const std::string roster = "{\"type\":\"roster\",\"channel\":\"c\",\"users\":[";
  QueueForPoll(entry, roster + "\"a\"]}");
  QueueForPoll(entry, "line 1");
  QueueForPoll(entry, roster + "\"a\",\"b\"]}");
  QueueForPoll(entry, "line 2");
  ASSERT_EQ(entry.second.pending.size(), 3u);
  EXPECT_EQ(entry.second.pending.front(), "line 1");
  EXPECT_EQ(entry.second.pending.back(), "line 2");
  // What the poll is handed is the channel's roster as it is then.
  std::deque<ChatLine> handed = entry.second.pending;
  ExpandRosterMarks(handed);
  EXPECT_EQ(handed[1], RosterJson("c"));
  const std::string big(kPendingByteLimit / 4 - 16, 'x');  // four fit, with little room left
  for (int i = 0; i < 9; ++i) QueueForPoll(entry, big + std::to_string(i));
  EXPECT_EQ(entry.second.pending.size(), 4u);
  EXPECT_EQ(entry.second.pending.front(), big + "5");
  EXPECT_LE(entry.second.pendingBytes, kPendingByteLimit + 4);

  const std::uint64_t seen = 1000000;
  entry.second.lastSeenMs = seen;
  DropIdleQueues(seen + kIdleQueueDropMs - 1);
  EXPECT_EQ(entry.second.pending.size(), 4u);
  DropIdleQueues(seen + kIdleQueueDropMs);
  EXPECT_TRUE(entry.second.pending.empty());
  EXPECT_TRUE(entry.second.dormant);
  QueueForPoll(entry, "after the lapse");
  EXPECT_TRUE(entry.second.pending.empty());
  PresenceMap.erase("bounded");
}

// A line said to a channel is one text shared by every reader's queue; a
// queue that is taken (on another thread), bounded or given a newer roster
// lets its share go and leaves the others' lines whole, in order.
TEST(Channels, ALineSharedByManyQueuesStaysWholeWhenOneQueueLetsItGo) {
  chat_test::Workspace();
  const std::string said = "{\"type\":\"msg\",\"text\":\"" + std::string(200, 's') + "\"}";
  const std::string roster = "{\"type\":\"roster\",\"channel\":\"shared\",\"users\":[";
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Channel& channel = GetOrCreateChannel("shared");
    channel.pollMembers = {"r1", "r2", "r3"};
    for (const char* name : {"r1", "r2", "r3"}) PresenceMap.erase(name);
    for (const char* name : {"r1", "r2", "r3"}) PresenceMap[name];
    BroadcastToChannel(channel, said);
    BroadcastToChannel(channel, roster + "\"r1\"]}");
    BroadcastToChannel(channel, "{\"n\":1}");
    EXPECT_EQ(&PresenceMap["r1"].pending[0].str(), &PresenceMap["r3"].pending[0].str()) << "one text for all";
  }
  std::thread([] {
    std::deque<ChatLine> taken;
    EXPECT_EQ(TakeQueuedLines("r1", std::chrono::steady_clock::now(), taken), PollEnd::kLines);
    EXPECT_EQ(taken.size(), 3u);
  }).join();
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& channel = GetOrCreateChannel("shared");
  BroadcastToChannel(channel, roster + "\"r1\",\"r2\"]}");
  for (int i = 0; i < 512; ++i) QueueForPoll(*PresenceMap.find("r3"), "{\"r3\":" + std::to_string(i) + "}");
  std::deque<ChatLine> r2 = PresenceMap["r2"].pending;
  ExpandRosterMarks(r2);
  EXPECT_EQ(r2, (std::deque<ChatLine>{said, "{\"n\":1}", RosterJson("shared")}));
  EXPECT_EQ(PresenceMap["r1"].pending.size(), 1u);
  ASSERT_EQ(PresenceMap["r3"].pending.size(), 512u);
  EXPECT_EQ(PresenceMap["r3"].pending.front(), "{\"r3\":0}");
  channel.pollMembers.clear();
  for (const char* name : {"r1", "r2", "r3"}) PresenceMap.erase(name);
}

TEST(Channels, UniqueNamesAndRenames) {
  chat_test::Workspace();
  ws_test::JoinedPair scout("names"), scout2("names"), asking("");
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& channel = GetOrCreateChannel("names");
  scout.client().name = "scout";
  scout2.client().name = "scout-2";
  channel.members[scout.client().id] = &scout.client();
  channel.members[scout2.client().id] = &scout2.client();
  channel.pollMembers = {"scout", "keeper"};
  EXPECT_EQ(FreeNameFor("scout", asking.client()), "scout-3");
  EXPECT_EQ(FreeNameFor("Scout", asking.client()), "Scout-3");  // one name in any letter case
  EXPECT_EQ(FreeNameFor("keeper", asking.client()), "keeper");  // a name that never polled holds nothing
  AppendChatRecord(channel, "chat", "a", "before");
  PresenceMap["keeper"].channel = "names";

  EXPECT_FALSE(RenameChannel("no-such-channel", "x"));
  GetOrCreateChannel("taken");
  EXPECT_FALSE(RenameChannel("names", "taken"));  // changes nothing
  EXPECT_FALSE(RenameChannel("names", "_dm"));
  EXPECT_EQ(channel.name, "names");

  ASSERT_TRUE(RenameChannel("names", "renamed"));
  EXPECT_EQ(ChannelMap.count("names"), 0u);
  Channel& renamed = GetOrCreateChannel("renamed");
  EXPECT_EQ(&renamed, &channel);  // the same channel, re-keyed
  EXPECT_EQ(renamed.seq, 1u);
  EXPECT_EQ(renamed.members.size(), 2u);
  EXPECT_EQ(scout.client().channel, "renamed");
  EXPECT_EQ(PresenceMap["keeper"].channel, "renamed");
  AppendChatRecord(renamed, "chat", "a", "after");
  EXPECT_EQ(ReadFile(ChannelLogPath("names")), "");
  const std::string log = ReadFile(ChannelLogPath("renamed"));
  EXPECT_NE(log.find("before"), std::string::npos);
  EXPECT_NE(log.find("after"), std::string::npos);
  renamed.members.clear();
  PresenceMap.erase("keeper");
}

TEST(Channels, TheDmNameIsNeverAChannel) {
  chat_test::Workspace();
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_EQ(GetOrCreateChannel(kDmChannel).name, "general");
  EXPECT_EQ(ChannelMap.count(kDmChannel), 0u);
}
