// The otask planning verbs and the text helpers behind them: splitting
// steps and sentences, the flows' ranges, and every refusal leaving the
// task as it was.
#include <gtest/gtest.h>

#include "orchestration/otask_text.h"
#include "otask_verbs_helper.h"
#include "worklanes/task_files.h"

using otask_test::Say;
using otask_test::Snapshot;

namespace {

std::vector<std::string> Flows(const Otask& task) {
  std::vector<std::string> out;
  for (const OtaskStep& step : task.steps) out.push_back(std::to_string(step.flow));
  return out;
}

// A fresh draft of `owner` with the given steps.
void Draft(const std::string& owner, const std::string& steps) {
  ASSERT_NE(Say(owner, "otask:new T"), "");
  ASSERT_NE(Say(owner, "otask:steps " + steps), "");
}

}  // namespace

TEST(OtaskText, SplitsSentencesAndPipeLists) {
  struct Case {
    const char* text;
    std::vector<std::string> sentences;
  };
  const Case cases[] = {
      {"Read it. Then write! Ship v1.2 of it", {"Read it.", "Then write!", "Ship v1.2 of it"}},
      {"Wait...what?\tNo... so", {"Wait...what?", "No...", "so"}},
      {"One sentence only.", {"One sentence only."}},
      {"  . ! ", {".", "!"}},
      {"", {}},
      {"end.x", {"end.x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitSentences(c.text), c.sentences) << c.text;

  EXPECT_EQ(SplitPipeList(" a |  | b |"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(SplitPipeList(" | |  |").empty());
  EXPECT_EQ(SplitItems(" 3\t1\nx "), (std::vector<std::string>{"3", "1", "x"}));
}

TEST(OtaskPlan, DraftsAndEditsSteps) {
  EXPECT_EQ(Say("pl1", "otask:new Login page"),
            "otask \"Login page\" drafted — set otask:intent, then otask:steps s1 | s2 | ...");
  EXPECT_EQ(Say("pl1", "otask:INTENT Keep It terse"), "intent set");
  EXPECT_EQ(Say("pl1", "otask:steps a | | b |  c. d! e"), "3 steps set:\n1. a\n2. b\n3. c. d! e\n");
  EXPECT_EQ(Say("pl1", "otask:add f"), "step 4 added");
  EXPECT_EQ(Say("pl1", "otask:subdivide 2 then words | b1 | b2"),
            "step 2 subdivided; now 5 steps:\n1. a\n2. b1\n3. b2\n4. c. d! e\n5. f\n");
  EXPECT_EQ(Say("pl1", "otask:split 4"),
            "step 4 split into 3; now 7 steps:\n1. a\n2. b1\n3. b2\n4. c.\n5. d!\n6. e\n7. f\n");
  EXPECT_EQ(Say("pl1", "otask:combine 3 1"),
            "steps combined into 1; now 6 steps:\n1. a b2\n2. b1\n3. c.\n4. d!\n5. e\n6. f\n");
  EXPECT_EQ(Say("pl1", "otask:flows 1-2 | 3 | 4-6"),
            "3 independent flows set — otask:crew <flow#> <progHaiku> <revHaiku> to pair each:\n"
            "1. [F1] a b2\n2. [F1] b1\n3. [F2] c.\n4. [F3] d!\n5. [F3] e\n6. [F3] f\n");
  EXPECT_EQ(Say("pl1", "otask:crew 2 coder checker"), "flow 2 paired: coder codes, checker reviews, pl1 accepts last");
  EXPECT_EQ(Say("pl1", "otask:reviewer rv"), "reviewer paired: rv");
  EXPECT_EQ(Say("someone", "otask:show pl1"),
            "OTASK \"Login page\" — pl1 (reviewer: rv) — state: draft\nINTENT: Keep It terse\n"
            "1. [F1] a b2\n2. [F1] b1\n3. [F2] c.\n4. [F3] d!\n5. [F3] e\n6. [F3] f\n");
  const Otask task = Snapshot("pl1");
  ASSERT_EQ(task.flows.size(), 3u);
  EXPECT_EQ(task.flows[1].programmer, "coder");
  EXPECT_EQ(task.flows[1].reviewer, "checker");
  // What the verbs answered is in the file.
  EXPECT_EQ(chat_test::ReadFile(OtaskFilePath("pl1")), OtaskFileText(task));

  // A new otask replaces the old one whole.
  EXPECT_EQ(Say("pl1", "otask:new Again"), "otask \"Again\" drafted — set otask:intent, then otask:steps s1 | s2 | ...");
  EXPECT_TRUE(Snapshot("pl1").steps.empty());
  EXPECT_TRUE(Snapshot("pl1").flows.empty());
}

TEST(OtaskPlan, FlowRangesMustCoverEveryStepOnce) {
  struct Case {
    const char* ranges;
    std::vector<std::string> flows;  // empty: refused
  };
  const Case cases[] = {
      {"1-2 | 3", {"1", "1", "2"}},
      {"3 | 1-2", {"2", "2", "1"}},
      {"1-1|2-3 trailing words", {"1", "2", "2"}},
      {"1 - 3", {}},  // "%d-%d" stops at the blank: read as 1-1, which leaves a gap
      {"1-2 | 2-3", {}},
      {"1-2", {}},
      {"0-3", {}},
      {"2-1 | 3", {}},
      {"1-4", {}},
      {"x | 1-3", {}},
      {"1-99999999999999999999", {}},
      {"-99999999999999999999-3", {}},
      {" | ", {}},
  };
  for (const Case& c : cases) {
    Draft("fl1", "a | b | c");
    const std::string reply = Say("fl1", std::string("otask:flows ") + c.ranges);
    const Otask task = Snapshot("fl1");
    if (c.flows.empty()) {
      EXPECT_EQ(reply,
                "usage: otask:flows <a>-<b> | <c>-<d> | ... — the ranges must cover every step exactly once (flows "
                "are mutually independent)")
          << c.ranges;
      EXPECT_EQ(Flows(task), (std::vector<std::string>{"0", "0", "0"})) << c.ranges;
      EXPECT_TRUE(task.flows.empty()) << c.ranges;
    } else {
      EXPECT_EQ(Flows(task), c.flows) << c.ranges;
    }
  }
}

TEST(OtaskPlan, RefusalsChangeNothing) {
  struct Case {
    const char* line;
    const char* reply;
  };
  const Case noTask[] = {
      {"otask:intent x", "no otask — otask:new <title> first"},
      {"otask:steps a | b", "no otask — otask:new <title> first"},
      {"otask:add a", "no otask — otask:new <title> first"},
      {"otask:subdivide 1 | a | b", "no otask"},
      {"otask:combine 1 2", "no otask"},
      {"otask:split 1", "no otask"},
      {"otask:flows 1", "no otask"},
      {"otask:crew 1 a b", "no otask"},
      {"otask:reviewer r", "no otask"},
      {"otask:show", "no otask for nobody"},
      {"otask:show ghost", "no otask for ghost"},
  };
  for (const Case& c : noTask) EXPECT_EQ(Say("nobody", c.line), c.reply) << c.line;
  EXPECT_EQ(Snapshot("nobody").owner, "");

  const std::string subdivideUsage = "usage: otask:subdivide <n> | <finer step A> | <finer step B>";
  const std::string combineUsage = "usage: otask:combine <n> <m>   (two distinct step numbers)";
  const std::string crewUsage = "usage: otask:crew <flow#> <progBot> <revBot>   (otask:flows first)";
  const Case refusals[] = {
      {"otask:new", "usage: otask:new <title>"},
      {"otask:intent   ", "usage: otask:intent <terse explanation>"},
      {"otask:steps | |", "usage: otask:steps <step 1> | <step 2> | ..."},
      {"otask:add", "usage: otask:add <one sentence>"},
      {"otask:subdivide 2 | x", "subdivide takes exactly 2 finer steps: otask:subdivide <n> | <A> | <B>"},
      {"otask:subdivide 2 | x | y | z", "subdivide takes exactly 2 finer steps: otask:subdivide <n> | <A> | <B>"},
      {"otask:subdivide 2 x y", subdivideUsage.c_str()},
      {"otask:subdivide 4 | x | y", subdivideUsage.c_str()},
      {"otask:subdivide 99999999999 | x | y", subdivideUsage.c_str()},
      {"otask:combine 2 2", combineUsage.c_str()},
      {"otask:combine 0 1", combineUsage.c_str()},
      {"otask:combine 1", combineUsage.c_str()},
      {"otask:combine 1 4", combineUsage.c_str()},
      {"otask:split 0", "usage: otask:split <n>"},
      {"otask:split 1", "step 1 is a single sentence — use otask:subdivide <n> | <A> | <B> to refine it"},
      {"otask:crew 1 a b", crewUsage.c_str()},  // no flows yet
      {"otask:reviewer", "usage: otask:reviewer <callsign>"},
      {"otask:reviewer a\nstate\tclear", "usage: otask:reviewer <callsign>"},
  };
  Draft("rf1", "one. | two | three");
  const std::string before = OtaskFileText(Snapshot("rf1"));
  for (const Case& c : refusals) {
    EXPECT_EQ(Say("rf1", c.line), c.reply) << c.line;
    EXPECT_EQ(OtaskFileText(Snapshot("rf1")), before) << c.line;
  }
  ASSERT_EQ(Say("rf1", "otask:flows 1-3"), "1 independent flows set — otask:crew <flow#> <progHaiku> <revHaiku> to pair each:\n"
                                          "1. [F1] one.\n2. [F1] two\n3. [F1] three\n");
  for (const char* line : {"otask:crew 2 a b", "otask:crew 1 a", "otask:crew x a b"})
    EXPECT_EQ(Say("rf1", line), crewUsage) << line;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    FindOtask("rf1")->state = "working";
  }
  EXPECT_EQ(Say("rf1", "otask:flows 1-3"), "task is underway — flows are set before otask:post");
}

TEST(OtaskPlan, UnknownVerbsGetTheHelpText) {
  const std::string help = OtaskHelpText();
  EXPECT_EQ(help,
            "otask verbs: new <title> | intent <text> | steps s1 | s2 | ... | add <s> | subdivide <n> | <A> | <B> | "
            "combine <n> <m> | split <n> | flows a-b | c-d | ... | crew <f> <prog> <rev> | reviewer <bot> | "
            "show [owner] | post | clear <owner> | conflict <owner> <note> | force <owner> | begin | "
            "coded <owner> <f> | reviewed <owner> <f> | accept <f> | step | done | drop");
  EXPECT_EQ(Say("hp1", "otask:"), help);
  EXPECT_EQ(Say("hp1", "otask:frobnicate now"), help);
  EXPECT_EQ(Say("hp1", "otask:newx T"), help);
}
