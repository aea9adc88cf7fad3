// SpawnWorker's rules in process, with spawn.cfg launch lines of plain
// programs: names and suffixes, singletons, the errors and what each
// leaves of the presence table, and the node a worker gets.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../chat/chat_workspace.h"
#include "../platform/process_scan.h"
#include "bots/bot_home.h"
#include "bots/spawn_worker.h"
#include "chat/channels.h"
#include "chat/presence.h"
#include "nodes/node.h"
#include "nodes/node_list.h"
#include "platform/worker.h"
#include "support/chat_mutex.h"
#include "support/roots.h"

using chat_test::WriteFile;

namespace {

void SpawnCfg(const std::string& text) { WriteFile(chat_test::Workspace() + "/.Marrowin/config/spawn.cfg", text); }

void AdapterCfg(const std::string& bot, const std::string& text) {
  CreateBotHome(bot);
  WriteFile(BotHomePath(bot) + "/adapter.cfg", text);
}

BotNode* FindBot(const std::string& name) {
  for (Node* node : NodeList)
    if (IsBotNode(node) && name == NodeName(node)) return static_cast<BotNode*>(node);
  return nullptr;
}

bool HasPresence(const std::string& name) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  return PresenceMap.count(name) != 0;
}

void Retire(const std::string& name) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RetireBot(name);
}

class SpawnRules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    chat_test::Workspace();
    AllowWorkerSpawns(1);  // no bridge runs here: the port is never dialled
  }
};

TEST_F(SpawnRules, NamesSuffixesAndTheNodeOfAWorker) {
  SpawnCfg("# launch line\n\n   /bin/sh -c \"sleep 30\" {bot}  \n");
  CreateBotHome("w-2");
  WriteFile(BotHomePath("w-2") + "/privs.cfg", "# level\nprivs= 7x\nprivs=9\n");
  const std::string first = SpawnWorker("w", "", "", "");
  ASSERT_EQ(first.rfind("OK: spawned worker 'w' (pid ", 0), 0u) << first;
  EXPECT_NE(first.find("): /bin/sh -c \"sleep 30\" w"), std::string::npos) << first;
  const std::string second = SpawnWorker("w", "", "", "");
  EXPECT_EQ(ParseSpawnResult(second, "?"), "w-2") << second;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    BotNode* node = FindBot("w-2");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->privileges, 7u);
    EXPECT_EQ(node->flags, kBotFlagWorker);
    EXPECT_TRUE(platform::WorkerRunning(static_cast<platform::WorkerId>(node->processHandle)));
    EXPECT_EQ(PresenceMap["w-2"].channel, "general");
    EXPECT_EQ(GetOrCreateChannel("general").pollMembers.count("w-2"), 1u);
    EXPECT_NE(GetOrCreateChannel("general").history.back().find("spawning worker 'w-2' (pid "), std::string::npos);
  }
  // A running worker keeps its name although its presence lapsed.
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap["w"].lastSeenMs = 1;
  }
  EXPECT_EQ(ParseSpawnResult(SpawnWorker("w", "", "", ""), "?"), "w-3");
  for (const char* name : {"w", "w-2", "w-3"}) Retire(name);
  EXPECT_TRUE(testing_proc::Eventually([] { return platform::WorkerCount() == 0; }, std::chrono::seconds(5)));
}

TEST_F(SpawnRules, RefusalsLeaveThePresenceTableAsItWas) {
  SpawnCfg("");
  // Past 40 bytes no despawn or delete could name the worker.
  const std::vector<std::string> bads = {"a b", "a.b", "a/b", "a\\b", "a\"b", "a\001b", std::string(41, 'x')};
  for (const std::string& bad : bads)
    EXPECT_EQ(SpawnWorker(bad, "", "", ""), "ERROR: bad bot name '" + bad + "'");
  EXPECT_EQ(SpawnWorker("lonely", "", "", "").rfind("ERROR: no spawn command", 0), 0u);
  EXPECT_FALSE(HasPresence("lonely"));
  EXPECT_EQ(SpawnWorker("x", "nosuch", "", ""),
            "ERROR: no built adapter DLL for type 'nosuch' (looked for its *_adapter.so in src/com_factory)");
  AdapterCfg("typed", "adapter=ghost\n");
  EXPECT_EQ(SpawnWorker("typed", "", "", ""),
            "ERROR: bot 'typed' has adapter.cfg type 'ghost' but no built adapter DLL for it (looked in src/com_factory)");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap["old"].lastSeenMs = 5;
  }
  SpawnCfg("/nonexistent/tool {bot}");
  EXPECT_EQ(SpawnWorker("old", "", "", ""), "ERROR: spawn failed (err 2): /nonexistent/tool old");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    EXPECT_EQ(PresenceMap["old"].lastSeenMs, 5u);
    EXPECT_EQ(FindBot("old"), nullptr);
  }
  AdapterCfg("solo", "singleton=1\n");
  SpawnCfg("/bin/sleep 30");
  EXPECT_EQ(ParseSpawnResult(SpawnWorker("solo", "", "", ""), "?"), "solo");
  EXPECT_EQ(SpawnWorker("solo", "", "", ""),
            "ERROR: 'solo' is a singleton and already live \xe2\x80\x94 one instance per session");
  Retire("solo");
}

// Spawns at once from many threads: the bound holds at every moment, not
// only between calls.
TEST_F(SpawnRules, SpawnsAtOnceNeverPassTheWorkerBound) {
  std::filesystem::create_directories(DataConfigDir());
  WriteFile(MainConfigPath(), "bots.maxworkers = 3\n");
  SpawnCfg("/bin/sleep 30");
  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < answers.size(); ++i)
    threads.emplace_back([&answers, i] { answers[i] = SpawnWorker("crowd", "", "", ""); });
  for (std::thread& thread : threads) thread.join();
  std::vector<std::string> started;
  for (const std::string& answer : answers) {
    if (answer.rfind("OK: ", 0) == 0) {
      started.push_back(ParseSpawnResult(answer, "?"));
    } else {
      EXPECT_TRUE(IsWorkerBoundRefusal(answer)) << answer;
      EXPECT_NE(answer.find("at most 3 workers"), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(started.size(), 3u);
  EXPECT_EQ(platform::WorkerCount(), 3u);
  // A refused spawn reserved nothing: its name is free.
  EXPECT_FALSE(HasPresence("crowd-4"));
  Retire(started[0]);
  EXPECT_TRUE(testing_proc::Eventually([] { return platform::WorkerCount() == 2; }, std::chrono::seconds(5)));
  const std::string next = SpawnWorker("late", "", "", "");
  EXPECT_EQ(ParseSpawnResult(next, "?"), "late") << next;
  EXPECT_TRUE(IsWorkerBoundRefusal(SpawnWorker("later", "", "", "")));
  for (std::size_t i = 1; i < started.size(); ++i) Retire(started[i]);
  Retire("late");
  std::filesystem::remove(MainConfigPath());
  EXPECT_TRUE(testing_proc::Eventually([] { return platform::WorkerCount() == 0; }, std::chrono::seconds(5)));
}

TEST(SpawnResults, ParsedNamesAndPrivileges) {
  EXPECT_EQ(ParseSpawnResult("OK: spawned worker 'crew-o1-2' (pid 4): x", "f"), "crew-o1-2");
  EXPECT_EQ(ParseSpawnResult("ERROR: bad bot name 'x'", "f"), "f");
  EXPECT_EQ(ParseSpawnResult("OK: spawned worker 'open", "f"), "f");
  chat_test::Workspace();
  const std::pair<const char*, std::uint32_t> privileges[] = {{"privs=7\n", 7}, {"privs=abc\n", 0}, {"x=1\n", 0}};
  for (const auto& [text, level] : privileges) {
    CreateBotHome("p");
    WriteFile(BotHomePath("p") + "/privs.cfg", text);
    EXPECT_EQ(ReadBotPrivileges("p"), level) << text;
  }
}

}  // namespace
