// Presence: the liveness bounds, the roster's merge of WebSocket members,
// long-poll members and nodes, leaving a channel, and retiring a bot (its
// long-poll channels told, its worker's process group ended).
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "../server/ws_pair.h"
#include "chat/action_log.h"
#include "chat/presence.h"
#include "chat_workspace.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "platform/worker.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/time.h"

using chat_test::ReadFile;


namespace {

std::uint64_t Now() { return static_cast<std::uint64_t>(NowEpochMs()); }

// The lines of a channel's log.
std::vector<std::string> LogLines(const std::string& channel) {
  std::vector<std::string> lines;
  std::string log = ReadFile(ChannelLogPath(channel));
  for (size_t at = 0, lf; (lf = log.find('\n', at)) != std::string::npos; at = lf + 1)
    lines.push_back(log.substr(at, lf - at));
  return lines;
}

}  // namespace

TEST(Presence, LivenessBounds) {
  const std::uint64_t now = 1'000'000'000;
  EXPECT_TRUE(IsLiveAt(now - 29999, now));
  EXPECT_FALSE(IsLiveAt(now - 30000, now));
  EXPECT_FALSE(IsLiveAt(0, now));
  EXPECT_FALSE(IsLiveAt(now + 5, now));  // a time ahead of the clock
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_FALSE(IsBotLive("never-there"));
  PresenceMap["just-seen"].lastSeenMs = Now();
  EXPECT_TRUE(IsBotLive("just-seen"));
  PresenceMap.erase("just-seen");
}

TEST(Presence, ForgetPresenceUndoesAReservation) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap["res-new"].lastSeenMs = 5;
    PresenceMap["res-old"].lastSeenMs = 5;
  }
  ForgetPresence("res-new", true, 0);
  ForgetPresence("res-old", false, 3);
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_EQ(PresenceMap.count("res-new"), 0u);
  EXPECT_EQ(PresenceMap["res-old"].lastSeenMs, 3u);
  PresenceMap.erase("res-old");
}

TEST(Presence, RosterMergesMembersPollersAndNodes) {
  chat_test::Workspace();
  ws_test::JoinedPair wsMember("r-general");
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& general = GetOrCreateChannel("r-general");
  Channel& ops = GetOrCreateChannel("r-ops");
  Channel& zed = GetOrCreateChannel("r-zed");
  wsMember.client().name = "both";
  general.members[wsMember.client().id] = &wsMember.client();
  ops.pollMembers = {"both", "stale", "fresh"};
  zed.pollMembers = {"stale", "fresh"};
  PresenceMap["stale"].lastSeenMs = Now() - 60000;
  PresenceMap["fresh"].lastSeenMs = Now();
  BotNode* node = NewBotNode(0, 0);
  CopyToFixedBuffer(node->name, sizeof node->name, "node-only");
  NodeList.push_back(node);
  PresenceMap["node-only"].channel = "r-zed";

  const std::string roster = RosterJson("r-ops");
  EXPECT_EQ(roster.rfind("{\"type\":\"roster\",\"channel\":\"r-ops\",\"users\":[", 0), 0u);
  const std::pair<const char*, const char*> expected[] = {
      {"both", "{\"name\":\"both\",\"live\":true,\"channel\":\"r-general\"}"},
      {"fresh", "{\"name\":\"fresh\",\"live\":true,\"channel\":\"r-ops\"}"},
      {"stale", "{\"name\":\"stale\",\"live\":false,\"channel\":\"r-ops\"}"},
      {"node-only", "{\"name\":\"node-only\",\"live\":false,\"channel\":\"r-zed\"}"},
      {"operator", "{\"name\":\"operator\",\"live\":false,\"channel\":\"\"}"},
  };
  for (const auto& [name, detail] : expected) {
    EXPECT_NE(roster.find(detail), std::string::npos) << name << " in " << roster;
    EXPECT_EQ(roster.find("\"" + std::string(name) + "\",\"live\""), roster.rfind("\"" + std::string(name) + "\",\"live\""));
  }
  // Operator is made once per process.
  RosterJson("r-ops");
  int operators = 0;
  for (Node* n : NodeList) operators += std::string(NodeName(n)) == "operator";
  EXPECT_EQ(operators, 1);

  std::erase(NodeList, static_cast<Node*>(node));
  FreeNode(node);
  general.members.clear();
  ops.pollMembers.clear();
  zed.pollMembers.clear();
  for (const char* name : {"stale", "fresh", "node-only"}) PresenceMap.erase(name);
}

TEST(Presence, LeavingAChannel) {
  chat_test::Workspace();
  ws_test::JoinedPair named("leave-ch"), nameless("leave-ch"), watcher("leave-ch");
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& channel = GetOrCreateChannel("leave-ch");
  named.client().name = "walker";
  watcher.client().name = "watcher";
  for (ws_test::JoinedPair* pair : {&named, &nameless, &watcher})
    channel.members[pair->client().id] = &pair->client();
  LeaveChannel(nameless.client());
  EXPECT_EQ(channel.seq, 0u);  // no record for a nameless client
  EXPECT_EQ(nameless.client().channel, "");
  LeaveChannel(named.client());
  EXPECT_EQ(channel.members.size(), 1u);
  EXPECT_EQ(JsonFindString(channel.history.back(), "text"), "walker left");
  LeaveChannel(named.client());  // already out: nothing
  EXPECT_EQ(channel.seq, 1u);
  const std::string msg = watcher.NextPayload();
  EXPECT_NE(msg.find("\"kind\":\"leave\",\"from\":\"walker\""), std::string::npos);
  EXPECT_EQ(watcher.NextPayload().rfind("{\"type\":\"roster\",\"channel\":\"leave-ch\"", 0), 0u);
  channel.members.clear();
}

TEST(Presence, RetiringALongPollBotInTwoChannels) {
  chat_test::Workspace();
  ws_test::JoinedPair watcher("ret-a");
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& a = GetOrCreateChannel("ret-a");
  Channel& b = GetOrCreateChannel("ret-b");
  watcher.client().name = "watcher";
  a.members[watcher.client().id] = &watcher.client();
  a.pollMembers = {"retiree"};
  b.pollMembers = {"retiree"};
  PresenceMap["retiree"].lastSeenMs = Now();
  LastSeenMap["retiree"] = Now();
  EXPECT_TRUE(RetireBot("retiree"));
  for (const char* name : {"ret-a", "ret-b"}) {
    const auto lines = LogLines(name);
    ASSERT_EQ(lines.size(), 1u) << name;
    EXPECT_NE(lines[0].find("\"kind\":\"leave\",\"from\":\"retiree\",\"text\":\"retiree retired\""), std::string::npos);
  }
  EXPECT_NE(watcher.NextPayload().find("retiree retired"), std::string::npos);
  EXPECT_EQ(watcher.NextPayload().rfind("{\"type\":\"roster\"", 0), 0u);
  EXPECT_EQ(PresenceMap.count("retiree"), 0u);
  EXPECT_EQ(LastSeenMap.count("retiree"), 0u);
  EXPECT_TRUE(a.pollMembers.empty());
  EXPECT_FALSE(RetireBot("retiree"));  // a second time: nothing was left to retire
  a.members.clear();
}

TEST(Presence, RetiringABotEndsItsWorkerGroupAndNode) {
  // The worker: a sleep started through the worker table.
  platform::WorkerLaunch launch;
  launch.argv = {"/bin/sleep", "30"};
  const platform::WorkerStart worker = platform::StartWorker(launch);
  ASSERT_NE(worker.id, 0u);
  const auto asked = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    BotNode* bot = NewBotNode(0, 0);
    CopyToFixedBuffer(bot->name, sizeof bot->name, "worker-bot");
    bot->spawned = 1;
    bot->pid = static_cast<std::uint32_t>(worker.pid);
    bot->processHandle = static_cast<std::int64_t>(worker.id);
    NodeAddChild(bot, NewBotNode(0, 0));
    NodeList.push_back(bot);
    EXPECT_TRUE(RetireBot("worker-bot"));
    for (Node* n : NodeList) EXPECT_NE(std::string(NodeName(n)), "worker-bot");
  }
  // Ended and reaped when asked, not when the sleep ends after 30 s.
  EXPECT_TRUE(platform::WaitWorkerReaped(worker.id, std::chrono::milliseconds(20000)));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
}

TEST(Presence, AnnouncementsGoToEveryJoinedMember) {
  chat_test::Workspace();
  ws_test::JoinedPair one("ann-1"), two("ann-2");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    GetOrCreateChannel("ann-1").members[one.client().id] = &one.client();
    GetOrCreateChannel("ann-2").members[two.client().id] = &two.client();
    const std::uint64_t before = ActionSeq;
    BroadcastInterpQueued("bot\"x", "ls");
    EXPECT_EQ(ActionSeq, before + 1);
    EXPECT_NE(ActionLog.back().text.find("\"action\":\"run\",\"detail\":\"ls\""), std::string::npos);
  }
  BroadcastScanLine("scan", "line\x01");
  for (ws_test::JoinedPair* pair : {&one, &two}) {
    EXPECT_NE(pair->NextPayload().find(",\"bot\":\"bot\\\"x\",\"cmd\":\"ls\"}"), std::string::npos);
    EXPECT_NE(pair->NextPayload().find(",\"label\":\"scan\",\"line\":\"line\\u0001\"}"), std::string::npos);
  }
  std::lock_guard<std::mutex> lock(ChatMutex);
  GetOrCreateChannel("ann-1").members.clear();
  GetOrCreateChannel("ann-2").members.clear();
}

TEST(Presence, AClosedRemoteBotConnectionForgetsItsName) {
  chat_test::Workspace();
  std::lock_guard<std::mutex> lock(ChatMutex);
  NodeList.push_back(NewRemoteBotNode("remote-x", 4242));
  GetOrCreateChannel("remote-a").pollMembers = {"remote-x", "stays"};
  PresenceMap["remote-x"].lastSeenMs = Now();
  RemoveRemoteBotNode(4242, ForgetRemoteBotName);
  EXPECT_EQ(GetOrCreateChannel("remote-a").pollMembers, std::set<std::string>{"stays"});
  EXPECT_EQ(PresenceMap.count("remote-x"), 0u);
  for (Node* n : NodeList) EXPECT_NE(std::string(NodeName(n)), "remote-x");
  GetOrCreateChannel("remote-a").pollMembers.clear();
}
