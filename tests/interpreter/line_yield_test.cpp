// A routed line that waits for something outside the process lets the
// interpreter go: another caller's line runs meanwhile, whatever it does to
// the console's per-line state, and the waiting line goes on with its own
// identity, nesting, chosen turn tokens and caller context, and records its
// turn as its own.
#include "interpreter/line_yield.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/console.h"
#include "interpreter/family_table.h"
#include "interpreter/line_router.h"
#include "interpreter/script_services.h"
#include "support/caller_context.h"

namespace {

// Long enough for any machine; a wait that runs out fails the test rather
// than hanging it.
constexpr auto kYieldPatience = std::chrono::seconds(10);

// Set once, waited for with a bound.
class YieldEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

struct YieldTurn {
  std::string identity;
  std::string command;
  std::vector<std::string> tokens;
};

// One case's stage: the turns recorded (under the interpreter lock) and the
// events that order the two lines.
struct YieldStage {
  std::vector<YieldTurn> turns;
  YieldEvent aliceWaiting, aliceMayGoOn, aliceDone;
};
YieldStage* gYieldStage = nullptr;

void YieldRecordTurn(Console& console, const std::string& command, const std::vector<std::string>& tokens) {
  gYieldStage->turns.push_back({console.currentIdentity, command, tokens});
}

// What a line sees of the state that is its own.
struct LineView {
  std::string identity;
  std::uint32_t nesting = 0;
  std::optional<std::vector<std::string>> chosen;
  std::string folder;
  std::string author;
  bool noted = false;  // the caller's bookkeeping is still there
  std::string spawnChoice;
  bool operator==(const LineView&) const = default;
};

LineView ViewOf(Console& console) {
  const auto choice = console.pendingSpawnChoice.find(console.currentIdentity);
  return {console.currentIdentity,
          console.nesting,
          console.chosenTurnTokens,
          CallerContext::Cwd(),
          CallerContext::ActingAuthor(),
          console.callerLastSeen.count(console.currentIdentity) != 0,
          choice == console.pendingSpawnChoice.end() ? std::string() : choice->second};
}

// fs: verbs of the stage. "wait" is the waiting line: it notes its own
// state, waits with the interpreter let go until the other line has run,
// and answers whether its state is as it left it. The others are what the
// other line may do meanwhile.
std::string YieldFsVerbs(Console& console, const std::string& verb, const std::string& args) {
  if (verb == "wait") {
    console.chosenTurnTokens = std::vector<std::string>{"alpha", "kept"};
    console.pendingSpawnChoice[console.currentIdentity] = "claude";
    const LineView before = ViewOf(console);
    bool otherRan = false;
    {
      InterpreterWait wait;
      gYieldStage->aliceWaiting.Set();
      otherRan = gYieldStage->aliceMayGoOn.WaitFor(kYieldPatience);
    }
    if (!otherRan) return "ERROR: no other line ran while this one waited";
    const LineView after = ViewOf(console);
    if (after == before) return "OK: unchanged";
    return "ERROR: changed to identity " + after.identity + ", nesting " + std::to_string(after.nesting) +
           ", folder " + after.folder + ", author " + after.author + ", choice '" + after.spawnChoice + "'" +
           (after.chosen ? "" : ", no chosen tokens") + (after.noted ? "" : ", caller released");
  }
  if (verb == "choose") {
    console.chosenTurnTokens = std::vector<std::string>{args};
    return "OK: chose";
  }
  if (verb == "crowd") {
    // Newer callers than the waiting one, more than may be kept: the
    // longest unseen go, but never one whose line waits.
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kMaxCallers + 5; ++i) console.callerLastSeen["crowd" + std::to_string(i)] = now;
    ReleaseIdleCallers(console, console.currentIdentity, now);
    return "OK: crowded";
  }
  if (verb == "replay") return console.runLine(args);
  if (verb == "throw") throw std::runtime_error("boom");
  if (verb == "nap") {
    // Waits in turn: the first line goes on and ends while this one waits.
    InterpreterWait wait;
    gYieldStage->aliceMayGoOn.Set();
    return gYieldStage->aliceDone.WaitFor(kYieldPatience) ? "OK: napped" : "ERROR: the first line never ended";
  }
  return "OK: " + args;
}

class LineYieldTest : public testing::Test {
 protected:
  void SetUp() override {
    ScriptServices services;
    services.recordTurn = YieldRecordTurn;
    InstallScriptServices(services);
    InstallFamilyHandler(VerbFamily::Fs, YieldFsVerbs);
  }
  void TearDown() override {
    InstallScriptServices(ScriptServices{});
    InstallFamilyHandler(VerbFamily::Fs, nullptr);
    gYieldStage = nullptr;
  }
};

TEST_F(LineYieldTest, AnotherLineRunsWhileOneWaitsAndLeavesItsStateAsItWas) {
  const struct Case {
    const char* what;
    const char* otherLine;
    bool otherWaitsToo;
    std::size_t otherTurns;
    std::vector<std::string> otherLastTokens;
  } cases[] = {
      {"a plain line of another caller", "fs:echo hi", false, 1, {"ok", "hi"}},
      {"a line that chooses its turn's tokens", "fs:choose bravo", false, 1, {"bravo"}},
      {"a line that releases idle callers", "fs:crowd", false, 1, {"ok", "crowded"}},
      {"a line that replays another", "fs:replay fs:echo inner", false, 2, {"ok", "inner"}},
      {"a line that fails", "fs:throw", false, 0, {}},
      {"a line that waits too and ends last", "fs:nap", true, 1, {"ok", "napped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    YieldStage stage;
    gYieldStage = &stage;
    Console console{nullptr};

    std::string aliceReply;
    std::thread alice([&] {
      CallerContext::Scope caller("/alice/folder", false, true);
      aliceReply = LineRouter(console, "alice", "fs:wait");
      stage.aliceDone.Set();
    });
    ASSERT_TRUE(stage.aliceWaiting.WaitFor(kYieldPatience));
    std::string bobReply;
    {
      CallerContext::Scope caller("/bob/folder", true, true);
      bobReply = LineRouter(console, "bob", c.otherLine);
    }
    if (!c.otherWaitsToo) stage.aliceMayGoOn.Set();
    alice.join();

    EXPECT_EQ(aliceReply, "OK: unchanged");
    EXPECT_EQ(bobReply.rfind("ERROR", 0) == 0, std::string(c.otherLine) == "fs:throw") << bobReply;
    std::vector<YieldTurn> aliceTurns, bobTurns;
    for (const YieldTurn& turn : stage.turns) (turn.identity == "alice" ? aliceTurns : bobTurns).push_back(turn);
    ASSERT_EQ(aliceTurns.size(), 1u);
    EXPECT_EQ(aliceTurns[0].command, "fs:wait");
    EXPECT_EQ(aliceTurns[0].tokens, (std::vector<std::string>{"alpha", "kept"}));
    ASSERT_EQ(bobTurns.size(), c.otherTurns);
    for (const YieldTurn& turn : bobTurns) EXPECT_EQ(turn.identity, "bob");
    if (!bobTurns.empty()) {
      EXPECT_EQ(bobTurns.back().tokens, c.otherLastTokens);
    }
    // Between lines the console is as it always is.
    EXPECT_EQ(console.currentIdentity, "console");
    EXPECT_EQ(console.nesting, 0u);
    EXPECT_FALSE(console.chosenTurnTokens.has_value());
    EXPECT_TRUE(console.waitingCallers.empty());
  }
}

}  // namespace
