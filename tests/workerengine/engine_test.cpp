#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "memory/context.h"
#include "memory/topics.h"
#include "support/event_hooks.h"
#include "tests/workerengine/scripted_bot.h"
#include "workerengine/live_bot_sessions.h"
#include "workerengine/phases.h"

namespace {

struct Event {
  std::string stage, task, seat;
  int from, to;
  std::string text;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallWorkerStageHook([this](const std::string& stage, const std::string& task, const std::string& seat,
                                  std::int32_t from, std::int32_t to, const std::string& text) {
      events.push_back({stage, task, seat, from, to, text});
    });
    InstallWorkerDivideHook([this](const std::string& task, const std::string& seat, std::int32_t before,
                                   std::int32_t after, const std::string& diff) {
      divides.push_back(task + "|" + seat + "|" + std::to_string(before) + "|" + std::to_string(after) + "|" + diff);
    });
    node = NewMarrowNode(0, 0);
  }
  void TearDown() override {
    for (WorkerTask& task : engine.tasks) HoldSession(task, nullptr, 0);
    for (LiveBot*& bot : node->liveBots)
      if (bot != nullptr) bot->Drop();
    DrainLiveBotSessions();
    InstallWorkerStageHook(nullptr);
    InstallWorkerDivideHook(nullptr);
    FreeNode(node);
  }
  WorkerTask& Queue(const std::string& id, const std::string& text, int rank, MarrowNode* owner = nullptr) {
    contexts.push_back(std::make_unique<MemoryContext>());
    return *engine.Queue(owner != nullptr ? owner : node, id, text, contexts.back().get(), rank);
  }
  void Step(int times = 1) {
    for (int i = 0; i < times; ++i) {
      if (bot != nullptr) bot->Settle();
      engine.StepNode(node);
    }
  }
  void AttachEverywhere(std::function<Answer(const std::string&)> script) {
    bot = new ScriptedBot(std::move(script));
    for (LiveBot*& seat : node->liveBots) {
      bot->Retain();
      seat = bot;
    }
    bot->Drop();  // the seats hold it
  }
  static std::vector<std::string> Memos(WorkerTask& task, const std::string& topic) {
    std::vector<std::string> texts;
    for (const MemoListing& memo : ListMemos(*task.memory, topic)) texts.push_back(memo.text);
    return texts;
  }
  bool Fired(const std::string& text) const {
    for (const Event& event : events)
      if (event.text == text) return true;
    return false;
  }

  WorkerEngine engine;
  MarrowNode* node = nullptr;
  ScriptedBot* bot = nullptr;
  std::vector<std::unique_ptr<MemoryContext>> contexts;
  std::vector<Event> events;
  std::vector<std::string> divides;
};

TEST_F(EngineTest, StubsRunATaskToGoldMasterNamingEveryStubStamp) {
  engine.StepNode(node);  // nothing queued: nothing happens
  EXPECT_TRUE(events.empty());
  WorkerTask& task = Queue("t1", "Fix it. Then test it.", 0);
  Step();
  ASSERT_EQ(task.state, kTaskExecuting);  // admitted and decomposed in one step
  EXPECT_EQ(task.steps, (std::vector<std::string>{"Fix it", "Then test it"}));
  EXPECT_EQ(node->executingList, &task.entry);
  ASSERT_EQ(divides.size(), 1u);
  EXPECT_EQ(divides[0], "t1|r0.0|0|1|[+] 1. Fix it\n[+] 2. Then test it\n");
  Step(6);
  EXPECT_EQ(task.state, kTaskExecuting);
  EXPECT_EQ(Memos(task, "inprogress"),
            (std::vector<std::string>{"step 1/2 implement [r0.L]: Fix it", "step 1/2 peer-review [r0.R]: approved",
                                      "step 1/2 secondary [r1.R]: approved (pass-on)",
                                      "step 2/2 implement [r0.R]: Then test it",
                                      "step 2/2 peer-review [r0.L]: approved",
                                      "step 2/2 secondary [r1.L]: approved (pass-on)"}));
  Step();
  EXPECT_EQ(task.state, kTaskValidating);
  Step(2);
  EXPECT_EQ(task.state, kTaskValidated);
  EXPECT_EQ(Memos(task, "validate"), std::vector<std::string>{"validated: all steps pass"});
  ASSERT_EQ(Memos(task, "complete").size(), 1u);
  EXPECT_EQ(Memos(task, "complete")[0],
            "SYNOPSIS: task/t1 \u2014 Fix it. Then test it. \u2014 decomposed at r0 into 2 subtask(s), all "
            "validated.\nPRODUCED:\n  1. Fix it\n  2. Then test it\n");
  Step(5);  // no vet asked for: it waits
  EXPECT_EQ(task.state, kTaskValidated);
  EXPECT_EQ(Memos(task, "complete").size(), 1u);

  AddMemo(*task.memory, "pre-ship-vet-run", {}, "please vet", 0);
  Step();
  EXPECT_EQ(task.state, kTaskVetting);
  Step(4);
  EXPECT_EQ(task.vetRank, 4);
  EXPECT_FALSE(task.goldMaster);
  Step();
  EXPECT_TRUE(task.goldMaster);
  EXPECT_FALSE(task.cleared);
  EXPECT_EQ(task.state, kTaskValidated);
  // Stubs approve nothing: the stamp says so instead of "Cleared to ship".
  EXPECT_EQ(Memos(task, "gold master"),
            std::vector<std::string>{"GOLD MASTER \u2014 pre-ship vet stamped all four ranks "
                                     "(reflex/learned/smart/apex); not approved by r0 (stub stamp), r1 (stub stamp), "
                                     "r2 (stub stamp), r3 (stub stamp). Not cleared to ship."});
  EXPECT_EQ(Memos(task, "pre-ship-vet-run").size(), 5u);
  Step(3);
  EXPECT_EQ(Memos(task, "gold master").size(), 1u);
}

TEST_F(EngineTest, ADoneTaskKeepsItsRecordAndDropsItsTexts) {
  const std::string body(5000, 'x');
  WorkerTask& task = Queue("big", "Rewrite the parser of every module so that it reads the whole grammar.\n" + body +
                                      ". Then test it.", 0);
  WorkerTask& waiting = Queue("wait", "Another one.", 0);
  EXPECT_EQ(engine.LiveTasks(node), 2u);
  while (!WorkerEngine::Done(task) && engine.steps < 200) Step();
  ASSERT_TRUE(WorkerEngine::Done(task));
  // The record keeps its line: id, state, numbers, the count of its steps
  // and the gist of its text; the full text, step texts and notes are gone.
  EXPECT_EQ(task.id, "big");
  EXPECT_EQ(task.state, kTaskValidated);
  EXPECT_EQ(task.text, FirstLineGist("Rewrite the parser of every module so that it reads the whole grammar."));
  ASSERT_GE(task.steps.size(), 2u);
  EXPECT_EQ(task.stepIndex, static_cast<std::int32_t>(task.steps.size()));
  for (const std::string& step : task.steps) EXPECT_TRUE(step.empty()) << step;
  EXPECT_TRUE(task.note.empty());
  // The memos still hold them.
  ASSERT_EQ(Memos(task, "complete").size(), 1u);
  EXPECT_NE(Memos(task, "complete")[0].find(body), std::string::npos);
  EXPECT_NE(Memos(task, "complete")[0].find("Then test it\n"), std::string::npos);
  EXPECT_EQ(engine.LiveTasks(node), WorkerEngine::Done(waiting) ? 0u : 1u);
  // A vet asked for makes it live until its stamp, which it still gets.
  AddMemo(*task.memory, "pre-ship-vet-run", {}, "please vet", 0);
  Step();
  EXPECT_FALSE(WorkerEngine::Done(task));
  Step(8);
  EXPECT_TRUE(task.goldMaster);
  EXPECT_TRUE(WorkerEngine::Done(task));
  EXPECT_TRUE(task.vetMisses.empty());
  EXPECT_EQ(Memos(task, "gold master").size(), 1u);
}

TEST_F(EngineTest, AdmissionByRankHemisphereAndNode) {
  MarrowNode* other = NewMarrowNode(0, 0);
  WorkerTask& a = Queue("a", "[[needs-r3]] one", 1);  // climbs, leaving r1.L free
  WorkerTask& b = Queue("b", "two", 1);
  WorkerTask& c = Queue("c", "three", 1);
  WorkerTask& never = Queue("x", "rank five", 5);
  WorkerTask& elsewhere = Queue("e", "other node", 1, other);
  Step();
  EXPECT_EQ(TaskSeatLabel(a), "r2.0");  // admitted at r1.L, climbed one rank
  EXPECT_EQ(TaskSeatLabel(b), "r1.1");
  EXPECT_EQ(b.state, kTaskExecuting);
  EXPECT_EQ(c.state, kTaskQueued);  // r1.R busy and r1.L was taken when c was looked at
  Step();
  EXPECT_EQ(c.state, kTaskExecuting);
  EXPECT_EQ(TaskSeatLabel(c), "r1.0");
  Step(40);
  EXPECT_EQ(never.state, kTaskQueued);
  EXPECT_EQ(elsewhere.state, kTaskQueued);
  EXPECT_EQ(a.decomposedAtRank, 3);
  EXPECT_EQ(a.state, kTaskValidated);
  engine.StepNode(other);
  EXPECT_EQ(elsewhere.state, kTaskExecuting);
  FreeNode(other);
}

TEST_F(EngineTest, MarkerClimbsOneRankAStep) {
  WorkerTask& task = Queue("m", "[[needs-r2]] tune the cache", 0);
  Step();
  EXPECT_EQ(task.rank, 1);
  EXPECT_EQ(task.state, kTaskAssessing);
  Step();
  EXPECT_EQ(task.rank, 2);
  Step();
  EXPECT_EQ(task.state, kTaskExecuting);
  EXPECT_EQ(task.decomposedAtRank, 2);
  EXPECT_EQ(Memos(task, "breakdown").front(), "escalated r0 -> r1 (unclear how to decompose)");
  // The previous breakdown memo was an escalation: it shows as removed.
  EXPECT_EQ(divides.back(), "m|r2.0|2|3|[-] escalated r1 -> r2 (unclear how to decompose)\n"
                            "[+] 1. [[needs-r2]] tune the cache\n");
}

TEST_F(EngineTest, LoadOverflowTaskFileAndEscalateBump) {
  WorkerTask& busy = Queue("busy", "x", 1);
  WorkerTask& moving = Queue("mo|ve", "line one\nline|two", 1);
  for (WorkerTask* task : {&busy, &moving}) task->steps = {"s1", "s2", "s3"};
  busy.state = moving.state = kTaskExecuting;
  busy.hemisphere = 1;
  AdvanceToNextStep(engine, node, moving);
  EXPECT_EQ(TaskSeatLabel(moving), "r2.1");
  EXPECT_TRUE(Fired("load-overflow -> r2"));
  moving.rank = 3;
  busy.rank = 3;
  busy.hemisphere = 0;
  AdvanceToNextStep(engine, node, moving);
  EXPECT_EQ(TaskSeatLabel(moving), "r3.0");  // the apex has no rank above

  const auto file = std::filesystem::temp_directory_path() / ("mw-tasks-" + std::to_string(::getpid()));
  engine.taskFile = file.string();
  SaveTaskFile(engine);
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(file);
  EXPECT_EQ(content, "task|busy|3|3|0|0|0|x\ntask|mo ve|3|3|0|0|2|line one line two\n");

  WorkerTask& done = Queue("d", "done", 0);
  WorkerTask& first = Queue("q1", "[[escalate]] a", 1);
  WorkerTask& second = Queue("q2", "[[escalate]] b", 1);
  done.state = kTaskValidating;
  ValidateSteps(engine, node, done);
  ValidateSteps(engine, node, done);
  EXPECT_EQ(first.rank, 3);
  EXPECT_EQ(second.rank, 1);  // only the first queued task is looked at
  ValidateSteps(engine, node, done);
  EXPECT_EQ(first.rank, 3);
}

// What each worker answers, by the prompt it gets.
struct Script {
  std::string decompose = "1. alpha\n2. beta\n";
  Answer::End decomposeEnd = Answer::kLast;
  std::string implement = "changed a.txt";
  std::string peer = "APPROVE";
  Answer::End secondaryEnd = Answer::kLast;
  std::string vet = "APPROVE rank \u2014 fine";
  std::string vetRank1;  // when set, rank 1's vet answer
};

Answer Play(const Script& script, const std::string& prompt) {
  if (prompt.find("DECOMPOSE") != std::string::npos) return {{script.decompose}, script.decomposeEnd};
  if (prompt.find("EXECUTING") != std::string::npos) return {{script.implement}, Answer::kLast};
  if (prompt.find("OPPOSITE-hemisphere") != std::string::npos) return {{script.peer}, Answer::kLast, true};
  if (prompt.find("SECONDARY") != std::string::npos) return {{"APPROVE"}, script.secondaryEnd};
  if (!script.vetRank1.empty() && prompt.find("rank-1 QA") != std::string::npos) return {{script.vetRank1}, Answer::kLast};
  return {{script.vet}, Answer::kLast};
}

TEST_F(EngineTest, LiveBotsCarryATaskAndEveryFailureIsNamed) {
  Script script;
  script.peer = "REJECT: alpha is wrong";
  script.secondaryEnd = Answer::kError;
  script.vetRank1 = "BLOCKER: no tests";
  AttachEverywhere([script](const std::string& prompt) { return Play(script, prompt); });
  WorkerTask& task = Queue("live", "Do the thing", 0);
  Step();
  EXPECT_EQ(task.state, kTaskAwaitingBreakdown);
  for (int i = 0; i < 40 && task.state != kTaskValidated; ++i) Step();
  ASSERT_EQ(task.state, kTaskValidated);
  EXPECT_EQ(task.steps, (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(Memos(task, "intake")[1], "live bot decompose reply captured (17 chars)");
  const auto steps = Memos(task, "inprogress");
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0], "step 1/2 implement [r0.L]\n  -> changed a.txt");
  EXPECT_EQ(steps[1], "step 1/2 peer-review [r0.R]\n  -> REJECT: alpha is wrong");
  EXPECT_EQ(steps[2], "step 1/2 secondary [r1.R]: no verdict\n  -> (live bot error / no output)");
  EXPECT_EQ(Memos(task, "validate"),
            std::vector<std::string>{"validated: step(s) 1, 2 did not pass (review rejected or phase failed)"});
  EXPECT_EQ(bot->names[0], "r0.0");
  EXPECT_EQ(bot->names[1], "r0.L");

  AddMemo(*task.memory, "pre-ship-vet-run", {}, "go", 0);
  for (int i = 0; i < 20 && !task.goldMaster; ++i) Step();
  ASSERT_TRUE(task.goldMaster);
  const auto vet = Memos(task, "pre-ship-vet-run");
  ASSERT_EQ(vet.size(), 5u);
  EXPECT_EQ(vet[1], "QA approval rank 0 [r0.L]\n  -> APPROVE rank \u2014 fine");
  EXPECT_EQ(vet[2], "QA stamp rank 1 [r1.L], no approval: BLOCKER\n  -> BLOCKER: no tests");
  EXPECT_EQ(Memos(task, "gold master")[0].find("not approved by r1 BLOCKER. Not cleared to ship."),
            Memos(task, "gold master")[0].size() - 48);
  EXPECT_FALSE(task.cleared);  // one blocker is enough
  DrainLiveBotSessions();
  EXPECT_EQ(bot->released.size(), bot->prompts.size());  // each session released once
}

TEST_F(EngineTest, AllApprovalsClearToShip) {
  AttachEverywhere([](const std::string& prompt) { return Play(Script{}, prompt); });
  WorkerTask& task = Queue("ok", "Do the thing", 3);
  AddMemo(*task.memory, "pre-ship-vet-run", {}, "vet when done", 0);
  for (int i = 0; i < 60 && !task.goldMaster; ++i) Step();
  ASSERT_TRUE(task.goldMaster);
  EXPECT_TRUE(task.cleared);
  EXPECT_EQ(Memos(task, "inprogress")[2], "step 1/2 secondary N/A at apex \u2014 peer review is final");
  EXPECT_EQ(Memos(task, "gold master"),
            std::vector<std::string>{"GOLD MASTER \u2014 pre-ship vet passed all four ranks "
                                     "(reflex/learned/smart/apex). Cleared to ship."});
  EXPECT_TRUE(Fired("GOLD MASTER \u2014 vet passed all ranks, cleared to ship"));
}

TEST_F(EngineTest, EscalateAndSilence) {
  Script script;
  script.decompose = "ESCALATE";
  AttachEverywhere([&script](const std::string& prompt) { return Play(script, prompt); });
  WorkerTask& task = Queue("esc", "Hard one", 0);
  Step(3);  // dispatch, ESCALATE to r1, dispatch again
  EXPECT_EQ(task.rank, 1);
  EXPECT_EQ(Memos(task, "breakdown")[0], "ESCALATE r0 -> r1 (live bot not confident)");
  script.decompose = "1. first\n";
  script.decomposeEnd = Answer::kSilent;
  WorkerTask& quiet = Queue("quiet", "Quiet one. Second part.", 2);
  Step();
  ASSERT_EQ(quiet.state, kTaskAwaitingBreakdown);
  Step(300);
  EXPECT_EQ(quiet.state, kTaskAwaitingBreakdown);
  Step();
  EXPECT_TRUE(Fired("live bot timed out \u2014 deterministic stub decompose"));
  EXPECT_EQ(quiet.steps, (std::vector<std::string>{"Quiet one", "Second part"}));
  EXPECT_EQ(quiet.liveBot, nullptr);
}

}  // namespace
