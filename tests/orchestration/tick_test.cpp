// The tick on a real console: crew tasks written by the task verbs, read
// back by the tick through the resident's bridges, with the tick's clock
// moved forward instead of waiting. What the tick sends is read from the
// action log, where every direct message is noted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "chat/action_log.h"
#include "chat/channels.h"
#include "cli/engine.h"
#include "orchestration/crew_plan.h"
#include "orchestration/crew_state.h"
#include "orchestration/crew_upkeep.h"
#include "orchestration/escalation.h"
#include "orchestration/tick.h"
#include "orchestration/tick_state.h"
#include "support/caller_context.h"
#include "support/chat_mutex.h"
#include "support/interpreter_bridge.h"
#include "support/time.h"
#include "tests/platform/fifo_wait.h"
#include "tests/server/test_server.h"
#include "vcstore/checkout_log.h"

namespace {

std::atomic<std::uint64_t> gOffsetMs{0};
std::uint64_t MovedClock() { return static_cast<std::uint64_t>(NowEpochMs()) + gOffsetMs.load(); }

class Tick : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InstallSubsystems(); }

  Tick() {
    ResetTickState();
    gOffsetMs = 0;
    SetTickClock(MovedClock);
    engine_ = std::make_unique<Engine>();
    bridge_ = std::make_unique<ResidentBridge>(engine_->console());
    EnsureChatFolders();
  }
  ~Tick() override {
    SetTickClock(nullptr);
    bridge_.reset();
    engine_.reset();
  }

  std::string Cli(const std::string& line) {
    std::string reply;
    CallInterpreterBridge("cli", line, reply);
    return reply;
  }

  // The direct messages from "server" noted since the mark, as "to: text".
  std::vector<std::string> DmsSince(std::uint64_t mark) {
    std::vector<std::string> dms;
    std::lock_guard<std::mutex> lock(ChatMutex);
    for (const ActionEntry& entry : ActionLog) {
      if (entry.seq <= mark || ActionRecordBot(entry.text) != "server") continue;
      const std::string action = JsonValue(entry.text, "action");
      if (action.rfind("dm>", 0) == 0) dms.push_back(action.substr(3) + ": " + JsonValue(entry.text, "detail"));
    }
    return dms;
  }
  std::uint64_t Mark() {
    std::lock_guard<std::mutex> lock(ChatMutex);
    return ActionSeq;
  }
  static std::string JsonValue(const std::string& record, const std::string& key) {
    const std::string search = "\"" + key + "\":\"";
    const size_t at = record.find(search);
    if (at == std::string::npos) return "";
    std::string value;
    for (size_t i = at + search.size(); i < record.size() && record[i] != '"'; ++i) {
      if (record[i] == '\\' && i + 1 < record.size()) ++i;
      value += record[i];
    }
    return value;
  }

  // One tick; the direct messages it sent (the on-deck rotation of every
  // tenth tick left out).
  std::vector<std::string> Run(TickResult* result = nullptr) {
    const std::uint64_t mark = Mark();
    const TickResult ran = RunTick();
    if (result != nullptr) *result = ran;
    std::vector<std::string> dms = DmsSince(mark);
    std::erase_if(dms, [](const std::string& dm) { return dm.find(": rotation: ") != std::string::npos; });
    return dms;
  }

  testing_server::TempRoot root_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<ResidentBridge> bridge_;
};

// A chat line of the bot noted in the action log at the tick's (moved)
// time, as the chat notes what a bot says.
void Say(const std::string& bot, const std::string& text) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  ++ActionSeq;
  ActionLog.push_back({ActionSeq, "{\"seq\":" + std::to_string(ActionSeq) + ",\"ts\":" + std::to_string(MovedClock() + 1) +
                                      ",\"bot\":\"" + bot + "\",\"action\":\"chat\",\"detail\":\"" + text + "\"}"});
}

bool Holds(const std::vector<std::string>& dms, const std::string& part) {
  for (const std::string& dm : dms)
    if (dm.find(part) != std::string::npos) return true;
  return false;
}

std::string Shown(const std::vector<std::string>& dms) {
  std::string all;
  for (const std::string& dm : dms) all += dm + "\n";
  return all;
}

TEST_F(Tick, TaskRulesNudgeTheSeatWhoseTurnItIs) {
  ASSERT_TRUE(WriteCrewState("alpha", "up"));
  ASSERT_EQ(Cli("task.create alpha, Ship it").rfind("OK", 0), 0u);
  TickResult result;
  std::vector<std::string> dms = Run(&result);
  EXPECT_EQ(dms, std::vector<std::string>{"alpha-f1: intake: task alpha-1 is un-decomposed \xe2\x80\x94 begin breakdown (B2)"});
  EXPECT_EQ(result.pings, 1);
  EXPECT_EQ(Run(), dms);  // again at every tick while it holds

  for (const char* state : {"disseminating", "breaking_down", "under_review"})
    ASSERT_EQ(Cli(std::string("task.state alpha, alpha-1, ") + state + ", system").rfind("OK", 0), 0u);
  EXPECT_EQ(Run(), std::vector<std::string>{});  // a fresh review waits two minutes
  gOffsetMs = 120000 + 1000;
  EXPECT_EQ(Shown(Run()), "alpha-f2: review: the breakdown for alpha-1 is awaiting your peer review (B11)\n");

  ASSERT_EQ(Cli("task.leaf alpha, alpha-1, B, {5,10}, none, tests, Cut it").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.leaf alpha, alpha-1, B, {5}, leaf1, none, Ship it").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.state alpha, alpha-1, accepted, system").rfind("OK", 0), 0u);
  EXPECT_EQ(Shown(Run()), "alpha-o1: distribute: accepted task alpha-1 is undistributed \xe2\x80\x94 assign its leaves (B12)\n");

  // Active: leaf 1 is assignable, leaf 2 waits for leaf 1's pass.
  ASSERT_EQ(Cli("task.state alpha, alpha-1, distributed, system").rfind("OK", 0), 0u);
  EXPECT_EQ(Shown(Run()),
            "alpha-o1: assign: alpha-1/leaf1 has its prerequisites met but is unassigned (B12)\n"
            "alpha-o1: idle-executor: alpha-1 has assignable unassigned leaves \xe2\x80\x94 deal them out (B12)\n");

  // Assigned: timed from the assignment, 5 minutes for step 0.
  ASSERT_EQ(Cli("task.assign alpha, alpha-1, 1, alpha-h1").rfind("OK", 0), 0u);
  EXPECT_EQ(Run(), std::vector<std::string>{});
  gOffsetMs += 5 * 60000 + 1000;
  dms = Run(&result);
  EXPECT_EQ(Shown(dms),
            "alpha-h1: PROGRESS? alpha-1/leaf1 step=0 is past its expected duration. Reply within 60s (B6: PROGRESS "
            "leaf=1 step=0: <one-liner>) or it escalates.\n");
  EXPECT_EQ(result.queries, 1);
  EXPECT_EQ(Run(&result), std::vector<std::string>{});  // pending: no second query
  EXPECT_EQ(result.queries, 0);

  // The seat answers within the window: its clock starts again, no
  // escalation; a full duration later it is asked again.
  Say("alpha-h1", "PROGRESS leaf=1 step=0: cutting");
  gOffsetMs += 61000;
  EXPECT_EQ(Run(&result), std::vector<std::string>{});
  EXPECT_EQ(result.escalations, 0);
  gOffsetMs += 5 * 60000 + 1000;
  EXPECT_TRUE(Holds(Run(), "alpha-h1: PROGRESS? alpha-1/leaf1 step=0"));

  // Silent this time: escalated a tier up, with the write-token.
  gOffsetMs += 61000;
  dms = Run(&result);
  EXPECT_EQ(result.escalations, 1);
  EXPECT_TRUE(Holds(dms, "alpha-s1: TAKEOVER leaf=alpha-1/leaf1 (step timer stalled, no live answer). Its "
                         "checkouts (0) transferred to you. Reply with exactly one: TAKEOVER CONTINUE "
                         "leaf=alpha-1/leaf1  |  TAKEOVER RESTART leaf=alpha-1/leaf1"))
      << Shown(dms);
  EXPECT_EQ(Cli("task.advance alpha, alpha-1, 1, alpha-s1").rfind("OK", 0), 0u)
      << Cli("task.advance alpha, alpha-1, 1, alpha-s1");

  // An answer about leaf 12 is not one about leaf 1; RESTART opens attempt 1
  // (the bare number serves while -s1 waits for no other leaf 1).
  Say("alpha-s1", "TAKEOVER RESTART leaf=12");
  EXPECT_FALSE(Holds(Run(), "RESTART accepted"));
  Say("alpha-s1", "TAKEOVER CONTINUE leaf=1 or rather TAKEOVER RESTART leaf=1");
  dms = Run();
  EXPECT_TRUE(Holds(dms, "alpha-s1: RESTART accepted: task/alpha-1/leaf1/attempt1 is yours (clean); alpha-1/leaf1 "
                         "marked abandoned"))
      << Shown(dms);
  EXPECT_NE(Cli("memory.memos tickengine, tasks/alpha, task/alpha-1/leaf1").find("abandoned=1 by=alpha-s1 "
                                                                                 "superseded-by=attempt1"),
            std::string::npos);
  EXPECT_FALSE(Holds(Run(), "RESTART accepted"));  // settled once

  // A failed review escalates once; every tick still counts it.
  ASSERT_EQ(Cli("task.assign alpha, alpha-1, 2, alpha-o2").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.complete alpha, alpha-1, 2, alpha-o2, fail").rfind("OK", 0), 0u);
  dms = Run(&result);
  EXPECT_EQ(result.escalations, 1);
  EXPECT_TRUE(Holds(dms, "operator: ESCALATED TO YOU: alpha-1/leaf2 (review verdict=fail) burned through every tier "
                         "and needs you. Locks moved: 0"))
      << Shown(dms);
  dms = Run(&result);
  EXPECT_EQ(result.escalations, 1);
  EXPECT_FALSE(Holds(dms, "ESCALATED"));
}

// How often the text occurs in the topic's memos.
size_t TickMemoCount(const std::string& memos, const std::string& part) {
  size_t count = 0;
  for (size_t at = memos.find(part); at != std::string::npos; at = memos.find(part, at + 1)) ++count;
  return count;
}

TEST_F(Tick, RulesReachOnlySeatsTheCrewHas) {
  // The default plan has no fable seat: intake and review go to its lead.
  ASSERT_TRUE(WriteCrewSpawned("alpha", ReadCrewSeats("alpha-o1:opus,alpha-s1:sonnet,alpha-h1:haiku,alpha-h2:haiku")));
  ASSERT_EQ(Cli("task.create alpha, Ship it").rfind("OK", 0), 0u);
  EXPECT_EQ(Shown(Run()), "alpha-o1: intake: task alpha-1 is un-decomposed \xe2\x80\x94 begin breakdown (B2)\n");
  for (const char* state : {"disseminating", "breaking_down", "under_review"})
    ASSERT_EQ(Cli(std::string("task.state alpha, alpha-1, ") + state + ", system").rfind("OK", 0), 0u);
  gOffsetMs = 120000 + 1000;
  EXPECT_EQ(Shown(Run()), "alpha-o1: review: the breakdown for alpha-1 is awaiting your peer review (B11)\n");
  // Later state changes keep the seats; a spawn while the crew's seats run
  // adds its own, one after stasis (or recall) replaces them.
  ASSERT_TRUE(WriteCrewState("alpha", "draining"));
  EXPECT_EQ(ReadCrewState("alpha").seats, "alpha-o1:opus,alpha-s1:sonnet,alpha-h1:haiku,alpha-h2:haiku");
  ASSERT_TRUE(WriteCrewSpawned("alpha", ReadCrewSeats("alpha-h1:haiku,alpha-x9:haiku")));
  EXPECT_EQ(ReadCrewState("alpha").seats, "alpha-o1:opus,alpha-s1:sonnet,alpha-h1:haiku,alpha-h2:haiku,alpha-x9:haiku");
  ASSERT_TRUE(WriteCrewState("alpha", "stasis"));
  ASSERT_TRUE(WriteCrewSpawned("alpha", ReadCrewSeats("alpha-f1:fable")));
  EXPECT_EQ(ReadCrewState("alpha").state, "up");
  EXPECT_EQ(ReadCrewState("alpha").seats, "alpha-f1:fable");

  // A haiku seat's leaf goes to the crew's sonnet seat; without one, to a
  // seat of a higher tier; never back to the seat that held it, nor down to
  // a lead of its own tier or lower.
  const struct {
    const char* crew;
    const char* seats;
    const char* seat;
    const char* to;
  } rows[] = {
      {"beta", "beta-f1:fable,beta-h1:haiku", "h1", "beta-f1: TAKEOVER leaf=beta-1/leaf1 "},
      {"solo", "solo-h1:haiku", "h1", "operator: ESCALATED TO YOU: solo-1/leaf1 "},
      {"eta", "eta-h1:haiku,eta-s1:sonnet", "s1", "operator: ESCALATED TO YOU: eta-1/leaf1 "},
  };
  for (const auto& row : rows) {
    const std::string crew = row.crew, seat = crew + "-" + row.seat;
    ASSERT_TRUE(WriteCrewSpawned(crew, ReadCrewSeats(row.seats)));
    ASSERT_EQ(Cli("task.create " + crew + ", Work").rfind("OK", 0), 0u);
    ASSERT_EQ(Cli("task.leaf " + crew + ", " + crew + "-1, B, {5}, none, none, Do it").rfind("OK", 0), 0u);
    ASSERT_EQ(Cli("task.assign " + crew + ", " + crew + "-1, 1, " + seat).rfind("OK", 0), 0u);
    ASSERT_EQ(Cli("task.complete " + crew + ", " + crew + "-1, 1, " + seat + ", fail").rfind("OK", 0), 0u);
  }
  const std::vector<std::string> dms = Run();
  for (const auto& row : rows) EXPECT_TRUE(Holds(dms, row.to)) << Shown(dms);
}

// A restart of the resident empties the tick's memory; what the memos say
// keeps what it decided: no leaf is escalated twice, a pending takeover is
// still answered, and an abandoned leaf is never restarted again.
TEST_F(Tick, EscalationsAndTakeoversHoldOverARestart) {
  ASSERT_TRUE(WriteCrewSpawned("alpha", ReadCrewSeats("alpha-o1:opus,alpha-s1:sonnet,alpha-h1:haiku,alpha-h2:haiku")));
  // Leaf 1 of two tasks and leaf 2 of the first, all failed by haiku seats:
  // -s1 waits for three leaves, two of them numbered 1.
  for (const char* task : {"alpha-1", "alpha-2"}) {
    ASSERT_EQ(Cli("task.create alpha, Work").rfind("OK", 0), 0u);
    ASSERT_EQ(Cli(std::string("task.leaf alpha, ") + task + ", B, {5}, none, none, One").rfind("OK", 0), 0u);
    ASSERT_EQ(Cli(std::string("task.assign alpha, ") + task + ", 1, alpha-h1").rfind("OK", 0), 0u);
    ASSERT_EQ(Cli(std::string("task.complete alpha, ") + task + ", 1, alpha-h1, fail").rfind("OK", 0), 0u);
  }
  ASSERT_EQ(Cli("task.leaf alpha, alpha-1, B, {5}, none, none, Two").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.assign alpha, alpha-1, 2, alpha-h2").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.complete alpha, alpha-1, 2, alpha-h2, fail").rfind("OK", 0), 0u);
  TickResult result;
  std::vector<std::string> dms = Run(&result);
  EXPECT_EQ(result.escalations, 3);
  for (const char* key : {"alpha-1/leaf1", "alpha-1/leaf2", "alpha-2/leaf1"})
    EXPECT_TRUE(Holds(dms, std::string("alpha-s1: TAKEOVER leaf=") + key + " (review verdict=fail)")) << Shown(dms);

  // A bare "leaf=1" could mean either task: it settles nothing. The full
  // key restarts only its own task's leaf.
  Say("alpha-s1", "TAKEOVER RESTART leaf=1");
  dms = Run();
  EXPECT_FALSE(Holds(dms, "accepted")) << "an ambiguous answer was applied";
  EXPECT_TRUE(Holds(dms, "alpha-s1: TAKEOVER answer for leaf=1 is ambiguous and was not applied: answer again naming "
                         "the leaf in full (alpha-1/leaf1 or alpha-2/leaf1)"))
      << Shown(dms);
  Say("alpha-s1", "TAKEOVER RESTART leaf=alpha-2/leaf1");
  dms = Run();
  EXPECT_TRUE(Holds(dms, "alpha-s1: RESTART accepted: task/alpha-2/leaf1/attempt1 is yours")) << Shown(dms);
  // The ambiguous answer stays so once the other leaf 1 is settled.
  EXPECT_FALSE(Holds(Run(), "accepted"));
  const auto memos = [&](const std::string& topic) { return Cli("memory.memos tickengine, tasks/alpha, " + topic); };
  EXPECT_EQ(TickMemoCount(memos("task/alpha-1/leaf1"), "abandoned=1"), 0u);

  Say("alpha-s1", "TAKEOVER CONTINUE leaf=alpha-1/leaf2");
  EXPECT_TRUE(Holds(Run(), "alpha-s1: CONTINUE accepted: alpha-1/leaf2 is yours from its step cursor"));

  // The resident starts again: the tick's memory and the chat's action log
  // are gone, the memos stay.
  ResetTickState();
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    ActionLog.clear();
  }
  dms = Run(&result);
  EXPECT_FALSE(Holds(dms, "TAKEOVER leaf=")) << Shown(dms);
  for (const char* leaf : {"task/alpha-1/leaf1", "task/alpha-1/leaf2", "task/alpha-2/leaf1"})
    EXPECT_EQ(TickMemoCount(memos(leaf), "token=alpha-s1"), 1u) << memos(leaf);
  // Neither the continued leaf nor the abandoned one is restarted by a
  // text that quotes a restart of it.
  Say("alpha-s1", "TAKEOVER RESTART leaf=alpha-1/leaf2 and TAKEOVER RESTART leaf=alpha-2/leaf1");
  EXPECT_FALSE(Holds(Run(), "RESTART accepted"));
  const std::string topics = Cli("memory.browse tickengine, tasks/alpha");
  EXPECT_EQ(topics.find("task/alpha-1/leaf2/attempt"), std::string::npos) << topics;
  EXPECT_EQ(topics.find("task/alpha-2/leaf1/attempt2"), std::string::npos) << topics;
  // Nor of a pending leaf that someone else set aside meanwhile.
  ASSERT_EQ(Cli("memory.addmemo tickengine, {tasks/alpha}, task/alpha-1/leaf1, {abandoned}, state, abandoned=1 "
                "by=alpha-o1 superseded-by=attempt1")
                .rfind("OK", 0),
            0u);
  Say("alpha-s1", "TAKEOVER RESTART leaf=alpha-1/leaf1");
  dms = Run();
  EXPECT_TRUE(Holds(dms, "alpha-s1: RESTART of alpha-1/leaf1 refused")) << Shown(dms);
  EXPECT_EQ(Cli("memory.browse tickengine, tasks/alpha").find("task/alpha-1/leaf1/attempt"), std::string::npos);
}

TEST_F(Tick, LocksAndTokenMoveWithAnEscalatedLeafByCapabilityOnly) {
  // The store's checkout log names two paths of the leaf (one twice, one
  // with a blank) and a path of leaf 21.
  AppendCheckoutRecord("beta-1/leaf2", "src/b.txt");
  AppendCheckoutRecord("beta-1/leaf2", "src/a file.txt");
  AppendCheckoutRecord("beta-1/leaf2", "src/b.txt");
  AppendCheckoutRecord("beta-1/leaf21", "src/c.txt");
  std::vector<std::string> lines;
  std::vector<bool> capable;
  InstallInterpreterBridge([&](const std::string& caller, const std::string& line) {
    EXPECT_EQ(caller, "tickengine");
    lines.push_back(line);
    capable.push_back(CallerContext::ActsForAnySeat());
    return std::string("OK");
  });
  EXPECT_EQ(TransferLeafLocks("beta-1/leaf2", "beta-h1", "beta-s1"), 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"fslock:transfer src/a file.txt beta-s1", "fslock:transfer src/b.txt beta-s1"}));
  EXPECT_EQ(capable, (std::vector<bool>{true, true}));
  EXPECT_FALSE(CallerContext::ActsForAnySeat());  // the capability ends with the call
}

// The log names every path a leaf ever checked out; an escalation moves
// only those its seat still holds, and only those come back after a
// restart.
TEST_F(Tick, AnEscalationLeavesALockHandedOnSinceWithItsHolder) {
  const std::string project = root_.path() + "/project";
  ASSERT_EQ(::mkdir(project.c_str(), 0700), 0);
  for (const char* name : {"a.c", "b.c", "c.c"}) std::ofstream(project + "/" + name) << "x\n";
  const std::string enrolled = Cli("enroll " + project + " watch=off");
  if (enrolled.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
  ASSERT_EQ(enrolled.rfind("OK: enrolled", 0), 0u) << enrolled;
  // The leaf checked out all three and they went to its seat; a.c was
  // handed on to crew-h2 since, c.c let go.
  for (const char* name : {"a.c", "b.c", "c.c"}) {
    ASSERT_EQ(Cli(std::string("fs.checkout ") + name + " T-1/leaf1"), std::string("OK: checked out ") + name);
    ASSERT_EQ(Cli(std::string("fslock:transfer ") + name + " crew-h1").rfind("OK", 0), 0u);
  }
  std::string reply;
  CallInterpreterBridge("crew-h1", "fslock:transfer a.c crew-h2", reply);
  ASSERT_EQ(reply, "OK: transferred lock on a.c to crew-h2");
  ASSERT_EQ(Cli("fslock:transfer c.c cli").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("fslock:toggle c.c"), "OK: unlocked c.c");

  EXPECT_EQ(TransferLeafLocks("T-1/leaf1", "crew-h1", "crew-s1"), 1);
  EXPECT_EQ(Cli("fslock:status a.c"), "OK: a.c  LOCKED by crew-h2");
  EXPECT_EQ(Cli("fslock:status b.c"), "OK: b.c  LOCKED by crew-s1");
  EXPECT_EQ(Cli("fslock:status c.c"), "OK: c.c  unlocked");
  const auto kept = LoggedLockHolders(project);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (std::unordered_map<std::string, std::string>{{"b.c", "crew-s1"}}));
}

// The checkout log lies in the data root: a link planted at its name moves
// no lock named by the file it leads to, and a FIFO there never holds the
// tick.
TEST_F(Tick, ACheckoutLogThatIsALinkOrAFifoMovesNoLockAndHoldsNothing) {
  AppendCheckoutRecord("beta-1/leaf2", "src/b.txt");
  const std::string log = CheckoutLogPath(), elsewhere = root_.path() + "/elsewhere.jsonl";
  ASSERT_EQ(::rename(log.c_str(), elsewhere.c_str()), 0);
  std::vector<std::string> lines;
  InstallInterpreterBridge([&](const std::string&, const std::string& line) {
    lines.push_back(line);
    return std::string("OK");
  });
  const struct {
    const char* name;
    int (*plant)(const char* log, const char* elsewhere);
  } cases[] = {
      {"link", [](const char* at, const char* to) { return ::symlink(to, at); }},
      {"fifo", [](const char* at, const char*) { return ::mkfifo(at, 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(log.c_str());
    ASSERT_EQ(c.plant(log.c_str(), elsewhere.c_str()), 0);
    const auto moved =
        testing_files::CallBesideFifo(log, [] { return TransferLeafLocks("beta-1/leaf2", "beta-h1", "beta-s1"); });
    EXPECT_TRUE(moved.unaided) << "the read waited for a writer";
    EXPECT_EQ(moved.result, 0);
  }
  EXPECT_EQ(lines, std::vector<std::string>{});
}

// A FIFO planted at a crew's state file holds neither the tick nor a spawn
// that records the crew's seats (it reads the file before replacing it).
TEST_F(Tick, AStateFileThatIsAFifoHoldsNothing) {
  ASSERT_TRUE(WriteCrewState("zeta", "up"));
  const std::string path = CrewStatePath("zeta");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto ran = testing_files::CallBesideFifo(path, [] {
    RunTick();
    return WriteCrewSpawned("zeta", ReadCrewSeats("zeta-o1:opus"));
  });
  EXPECT_TRUE(ran.unaided) << "a read waited for a writer";
  EXPECT_TRUE(ran.result);
  EXPECT_EQ(ReadCrewState("zeta").seats, "zeta-o1:opus");
}

TEST_F(Tick, DrainedCrewsAreTornDownOnlyOnTrustedReads) {
  ASSERT_TRUE(WriteCrewState("gamma", "draining"));
  ASSERT_EQ(Cli("task.create gamma, One").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.leaf gamma, gamma-1, B, {5}, none, none, Do it").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.leaf gamma, gamma-1, B, {5}, none, none, Do that").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.assign gamma, gamma-1, 1, gamma-h1").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("task.complete gamma, gamma-1, 1, gamma-h1, pass").rfind("OK", 0), 0u);
  TickResult result;
  EXPECT_EQ(Run(&result), std::vector<std::string>{});  // leaf 2 undone; a draining crew gets no rule messages
  EXPECT_EQ(result.teardowns, 0);
  ASSERT_EQ(Cli("task.state gamma, gamma-1/leaf2, canceled, system").rfind("OK", 0), 0u)
      << Cli("task.state gamma, gamma-1/leaf2, canceled, system");
  // A leaf a takeover restarted is done when the attempt carrying its work
  // on is.
  ASSERT_EQ(Cli("task.leaf gamma, gamma-1, B, {5}, none, none, Redo it").rfind("OK", 0), 0u);
  ASSERT_EQ(Cli("memory.add tickengine, {tasks/gamma}, task/gamma-1/leaf3/attempt1, {attempt, takeover, gamma-s1}, "
                "restart of gamma-1/leaf3 by gamma-s1")
                .rfind("OK", 0),
            0u);
  ASSERT_EQ(Cli("memory.addmemo tickengine, {tasks/gamma}, task/gamma-1/leaf3, {abandoned}, state, abandoned=1 "
                "by=gamma-s1 superseded-by=attempt1")
                .rfind("OK", 0),
            0u);
  Run(&result);
  EXPECT_EQ(result.teardowns, 0);
  ASSERT_EQ(Cli("task.state gamma, gamma-1/leaf3/attempt1, canceled, system").rfind("OK", 0), 0u)
      << Cli("task.state gamma, gamma-1/leaf3/attempt1, canceled, system");

  // A tree that cannot be read is not an empty one.
  InstallContextTopicsBridge(nullptr);
  Run(&result);
  EXPECT_EQ(result.teardowns, 0);
  EXPECT_EQ(ReadCrewState("gamma").state, "draining");
  bridge_.reset();
  bridge_ = std::make_unique<ResidentBridge>(engine_->console());

  Run(&result);
  EXPECT_EQ(result.teardowns, 1);
  EXPECT_EQ(ReadCrewState("gamma").state, "down");
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_NE(GetOrCreateChannel("gamma").history.back().find("crew 'gamma' DRAINED"), std::string::npos);
}

TEST_F(Tick, OperatorQuestionsGoToTheCrewsH1OnceAndRotationSkipsDownAndDraining) {
  ASSERT_TRUE(WriteCrewState("delta", "up"));
  ASSERT_TRUE(WriteCrewState("omega", "down"));
  ASSERT_TRUE(WriteCrewState("sigma", "draining"));
  ASSERT_TRUE(WriteCrewState("pi", "stasis"));
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    for (const char* channel : {"delta", "delta-tab", "nocrew"}) {
      Channel& c = GetOrCreateChannel(channel);
      AppendChatRecord(c, "chat", "operator", "first question?");
      AppendChatRecord(c, "chat", "operator", "who has \"the\" build?");
      AppendChatRecord(c, "sys", "server", "a notice");
      AppendChatRecord(c, "chat", "server", "a server line");
    }
  }
  std::vector<std::string> dms = Run();
  EXPECT_EQ(Shown(dms), "delta-h1: pickup: operator asked in #delta and no one has answered \xe2\x80\x94 take it if "
                        "you can: who has \\\"the\\\" build?\n");
  EXPECT_EQ(Run(), std::vector<std::string>{});
  // After the resident starts again the question is handed over once more.
  ResetTickState();
  EXPECT_EQ(Run().size(), 1u);
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Channel& c = GetOrCreateChannel("delta");
    AppendChatRecord(c, "chat", "operator", "and now?");
    AppendChatRecord(c, "chat", "delta-o1", "on it");
  }
  EXPECT_EQ(Run(), std::vector<std::string>{});

  const std::set<std::string> candidates = {"delta-f1", "delta-f2", "pi-f1", "pi-f2"};
  for (std::uint64_t counter = 1; counter <= 8; ++counter) {
    const std::uint64_t mark = Mark();
    RotateOnDeck(counter, 1000 + counter * 7);
    dms = DmsSince(mark);
    ASSERT_EQ(dms.size(), 1u);
    const std::string to = dms[0].substr(0, dms[0].find(':'));
    EXPECT_EQ(candidates.count(to), 1u) << to;
  }
}

}  // namespace
