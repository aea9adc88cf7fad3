#include "interpreter/line_router.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/plain_line.h"
#include "interpreter/script_services.h"
#include "interpreter/shell_runner.h"

namespace {

struct Turn {
  std::string identity;
  std::string command;
  std::vector<std::string> tokens;
};

// What the fake script services and handlers saw. Written only under the
// interpreter lock (or by one thread), read after the lines ran.
std::vector<Turn> gTurns;
std::vector<std::string> gCalls;
std::atomic<int> gInside{0};
std::atomic<bool> gOverlap{false};

void RecordTurn(Console& console, const std::string& command, const std::vector<std::string>& tokens) {
  gTurns.push_back({console.currentIdentity, command, tokens});
}

// fs: verbs used by the tests: "echo" answers "OK: " + args; "replay" runs
// its argument as a replayed line; "throw" throws; "route" calls the router
// from inside a line; "who" answers the current identity and checks that no
// other line runs at the same time.
std::string FakeFsVerbs(Console& console, const std::string& verb, const std::string& args) {
  gCalls.push_back("fs:" + verb + "|" + args);
  if (verb == "replay") return "OK: replayed " + console.runLine(args);
  if (verb == "throw") throw std::runtime_error("boom");
  if (verb == "route") return LineRouter(console, "inner", "fs:echo x");
  if (verb == "who") {
    if (gInside.fetch_add(1) != 0) gOverlap = true;
    const std::string who = console.currentIdentity;
    std::this_thread::yield();
    gInside.fetch_sub(1);
    return "OK: " + who;
  }
  return "OK: " + args;
}

std::string FakeMemory(Console&, const std::string& verb, const std::string& args) {
  return "memory " + verb + "|" + args;
}
std::string FakeBots(Console&, const std::string& verb, const std::string& text) {
  return "bots " + verb + "|" + text;
}
std::string FakePlain(Console& console, const std::string& line) {
  gCalls.push_back("plain|" + line);
  if (line == "nested") return RunFsVerb(console, "echo", "deep");
  return "OK: plain " + line;
}

class LineRouterTest : public testing::Test {
 protected:
  void SetUp() override {
    gTurns.clear();
    gCalls.clear();
    ScriptServices services;
    services.recordTurn = RecordTurn;
    InstallScriptServices(services);
  }
  void TearDown() override {
    InstallScriptServices(ScriptServices{});
    InstallFamilyHandler(VerbFamily::Fs, nullptr);
    InstallFamilyHandler(VerbFamily::Memory, nullptr);
    InstallFamilyHandler(VerbFamily::Bots, nullptr);
    InstallPlainDispatcher(nullptr);
  }
  void InstallFakes() {
    InstallFamilyHandler(VerbFamily::Fs, FakeFsVerbs);
    InstallFamilyHandler(VerbFamily::Memory, FakeMemory);
    InstallFamilyHandler(VerbFamily::Bots, FakeBots);
    InstallPlainDispatcher(FakePlain);
  }

  Console console{nullptr};
};

TEST_F(LineRouterTest, TellsNamespacedLinesFromPlainOnes) {
  const struct {
    const char* line;
    bool namespaced;
  } cases[] = {
      {"fs:read x", true},      {"fs:", true},           {"a:b c", true},        {"fs:read a:b", true},
      {"C:\\data\\x.txt", false}, {"http://example.com", false}, {"\"fs:read x\"", false},
      {"show me a:b", false},   {"memory.add x, y", false}, {"plain", false},    {"x:\\y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsNamespacedLine(c.line), c.namespaced) << c.line;
}

TEST_F(LineRouterTest, DispatcherRefusalsAndFamiliesWithoutHandlers) {
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"   ", "ERROR: empty command"},
      {"fs:", "ERROR: no verb after 'fs:'"},
      {"FS:read x",
       "ERROR: unknown namespace 'FS' \xe2\x80\x94 use Marrowin:<what you want> (or legacy "
       "fs/fsraw/fsvctl/fsmk/fslock/fsstat/fssys \xc2\xb7 or config/claude/callsigns)"},
      {"hello world", "ERROR: no namespace (expected fs:/fsraw:/fsvctl: \xe2\x80\x94 or Marrowin:<what you want>)"},
      {"?(a())",
       "ERROR: ?() queries and script statements don't replay here (action bodies / REPL front-end carry commands "
       "only \xe2\x80\x94 fs:/fsraw:/fsvctl:/fsmk:/fslock:/fsstat:/fssys: or natural language). Keep loops and "
       "queries in the live turn; put the verbs in the action."},
      // A family whose handler is not installed says so, whatever the verb.
      {"fs:read x", "ERROR: fs is not available in this build"},
      {"fsstat:x", "ERROR: fsstat is not available in this build"},
      {"fsvctl:x", "ERROR: fsvctl is not available in this build"},
      {"config:Frob", "ERROR: config is not available in this build"},
      {"memory", "ERROR: memory is not available in this build"},
      {"bots.spawn()", "ERROR: bots is not available in this build"},
      {"Marrowin:show", "ERROR: plain-language lines are not available in this build"},
  };
  for (const auto& c : cases) EXPECT_EQ(NamespaceDispatcher(console, c.line), c.reply) << c.line;
  for (const char* line : {"#[1]", "{ x }", "$x = 1"}) {
    EXPECT_EQ(NamespaceDispatcher(console, line), NamespaceDispatcher(console, "?(a())")) << line;
  }
}

TEST_F(LineRouterTest, DispatcherSplitsAndRoutesToFamilies) {
  InstallFakes();
  const struct {
    const char* line;
    const char* reply;
  } cases[] = {
      {"  fs:echo   a.txt  b  ", "OK: a.txt  b"},
      {"memory.ADD x, y", "memory add|x, y"},
      {"memory.help", "memory help|"},
      {"bots.workers.add(x) now", "bots |.workers.add(x) now"},
      {"bots", "bots |"},
      {"Marrowin:show me recent", "OK: plain show me recent"},
      {"nl show me", "OK: plain show me"},
      {"mrw:x", "OK: plain x"},
      {"NL", "OK: plain "},
  };
  for (const auto& c : cases) EXPECT_EQ(NamespaceDispatcher(console, c.line), c.reply) << c.line;
}

TEST_F(LineRouterTest, EachRoutedLineIsOneTurnOfItsCaller) {
  InstallFakes();
  EXPECT_EQ(LineRouter(console, "cli", "  fs:echo Hello, World 42\n"), "OK: Hello, World 42");
  EXPECT_EQ(LineRouter(console, "", "nested"), "OK: deep");
  const std::string unknown = LineRouter(console, "bot7", "zz:top");
  EXPECT_EQ(unknown.rfind("ERROR: unknown namespace 'zz'", 0), 0u);

  ASSERT_EQ(gTurns.size(), 3u);
  EXPECT_EQ(gTurns[0].identity, "cli");
  EXPECT_EQ(gTurns[0].command, "fs:echo Hello, World 42");
  EXPECT_EQ(gTurns[0].tokens, (std::vector<std::string>{"ok", "hello", "world", "42"}));
  EXPECT_EQ(gTurns[1].identity, "console");
  EXPECT_EQ(gTurns[1].command, "Marrowin: nested");
  EXPECT_EQ(gTurns[2].identity, "bot7");
  EXPECT_EQ(gTurns[2].command, "zz:top");
  EXPECT_EQ(console.currentIdentity, "console");
  EXPECT_EQ(console.nesting, 0u);
}

TEST_F(LineRouterTest, TurnsKeepTheFirst256Tokens) {
  InstallFakes();
  std::string many;
  for (int i = 0; i < 300; ++i) many += " w" + std::to_string(i);
  LineRouter(console, "cli", "fs:echo" + many);
  ASSERT_EQ(gTurns.size(), 1u);
  ASSERT_EQ(gTurns[0].tokens.size(), 256u);
  EXPECT_EQ(gTurns[0].tokens[1], "w0");
  EXPECT_EQ(gTurns[0].tokens[255], "w254");
}

TEST_F(LineRouterTest, ReplayedLinesAreTurnsOfTheirOwn) {
  InstallFakes();
  EXPECT_EQ(LineRouter(console, "cli", "fs:replay fs:echo inner"), "OK: replayed OK: inner");
  ASSERT_EQ(gTurns.size(), 2u);
  EXPECT_EQ(gTurns[0].command, "fs:echo inner");
  EXPECT_EQ(gTurns[1].command, "fs:replay fs:echo inner");
  EXPECT_EQ(console.nesting, 0u);
}

TEST_F(LineRouterTest, FailuresRestoreLockNestingAndIdentity) {
  InstallFakes();
  EXPECT_EQ(LineRouter(console, "cli", "fs:throw"), "ERROR: internal failure: boom");
  EXPECT_EQ(console.nesting, 0u);
  EXPECT_EQ(console.currentIdentity, "console");
  // A line from inside a line is refused, not deadlocked.
  EXPECT_EQ(LineRouter(console, "cli", "fs:route"),
            "ERROR: nested command line refused (this thread is already running a line)");
  // The lock was released both times.
  EXPECT_EQ(LineRouter(console, "cli", "fs:echo after"), "OK: after");
  EXPECT_EQ(console.currentIdentity, "console");
}

TEST_F(LineRouterTest, LinesFromManyThreadsNeverInterleave) {
  InstallFakes();
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::string> wrong[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string caller = "bot" + std::to_string(t);
      for (int i = 0; i < kLines; ++i) {
        const std::string reply = i % 2 == 0 ? LineRouter(console, caller, "fs:who")
                                             : LineRouter(console, caller, "fs:who  ");
        if (reply != "OK: " + caller) wrong[t].push_back(reply);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(wrong[t].empty()) << wrong[t].front();
  EXPECT_FALSE(gOverlap);
  ASSERT_EQ(gTurns.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const Turn& turn : gTurns) {
    EXPECT_EQ(turn.tokens, (std::vector<std::string>{"ok", turn.identity}));
  }
  EXPECT_EQ(console.currentIdentity, "console");
  EXPECT_EQ(console.nesting, 0u);
}

}  // namespace

// Callers come and go (bots, agents): what is kept for each is released
// once it has been unseen for long, and their number stays bounded.
TEST(CallerBookkeeping, LongUnseenAndSurplusCallersAreReleased) {
  Console console{nullptr};
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> hold(ShellMutex());
    ShellStateFor("old").dirStack.push_back("/");
    ShellStateFor("fresh").dirStack.push_back("/");
  }
  console.pendingSpawnChoice["old"] = "1";
  console.callerLastSeen["old"] = now - kIdleCallerTime - std::chrono::minutes(1);
  console.callerLastSeen["fresh"] = now;
  console.callerLastSeen["console"] = now - kIdleCallerTime * 2;
  ReleaseIdleCallers(console, "fresh", now);
  EXPECT_EQ(console.callerLastSeen.count("old"), 0u);
  EXPECT_EQ(console.pendingSpawnChoice.count("old"), 0u);
  EXPECT_EQ(console.callerLastSeen.count("console"), 1u);  // never released
  {
    std::lock_guard<std::mutex> hold(ShellMutex());
    EXPECT_TRUE(ShellStateFor("old").dirStack.empty());
    EXPECT_EQ(ShellStateFor("fresh").dirStack.size(), 1u);
  }

  // Over the cap, the longest unseen go first.
  for (std::size_t i = 0; i < kMaxCallers + 5; ++i) {
    console.callerLastSeen["bot" + std::to_string(i)] = now - std::chrono::seconds(kMaxCallers + 5 - i);
  }
  ReleaseIdleCallers(console, "fresh", now);
  EXPECT_EQ(console.callerLastSeen.size(), kMaxCallers);
  EXPECT_EQ(console.callerLastSeen.count("bot0"), 0u);
  EXPECT_EQ(console.callerLastSeen.count("bot" + std::to_string(kMaxCallers + 4)), 1u);
  EXPECT_EQ(console.callerLastSeen.count("fresh"), 1u);
}
