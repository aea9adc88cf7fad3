// The harness's text work: plans into steps, slugs, the rotation of coder
// and reviewer, the clipped line and the event cap, the task file both ways
// (hand-edited files included), the task JSON and the memory lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf8.h"
#include "worklanes/harness_memory.h"
#include "worklanes/harness_plan.h"
#include "worklanes/harness_task.h"
#include "worklanes/task_files.h"
#include "worklanes/task_routes.h"

namespace {

std::vector<std::string> Titles(const std::string& plan) {
  std::vector<std::string> titles;
  for (const HarnessStep& step : ParsePlanSteps(plan)) titles.push_back(step.title);
  return titles;
}

HarnessTask Pool(std::vector<std::string> progs, std::vector<std::string> revs) {
  HarnessTask task;
  task.progs = std::move(progs);
  task.revs = std::move(revs);
  return task;
}

// "coder/reviewer" of steps 1..n.
std::string Pairs(HarnessTask task, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    task.cur = static_cast<std::uint64_t>(i);
    if (i) out += ' ';
    out += CurrentCoder(task);
    out += '/';
    out += CurrentReviewer(task);
  }
  return out;
}

}  // namespace

TEST(HarnessPlan, PiecesBecomeStepsByTheNumberingAndSeparatorRules) {
  const struct {
    std::string plan;
    std::vector<std::string> titles;
  } cases[] = {
      {"", {}},
      {"|||", {}},
      {":: only a description", {}},
      {"3.", {}},
      {"7)", {}},
      {"12abc", {"12abc"}},
      {"1.5 units", {"5 units"}},
      {"1. Parser | 2) Writer", {"Parser", "Writer"}},
      {"one\r\n\r\n two \r\nthree", {"one", "two", "three"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Titles(c.plan), c.titles) << c.plan;

  const std::vector<HarnessStep> steps = ParsePlanSteps("1. Parser :: read the file :: io, parse | 2) Writer");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].desc, "read the file");
  EXPECT_EQ(steps[0].keywords, "io, parse");
  EXPECT_EQ(steps[0].status, "pending");
  EXPECT_EQ(steps[1].desc, "");
  const std::vector<HarnessStep> deep = ParsePlanSteps("a :: b :: c :: d");
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_EQ(deep[0].desc, "b");
  EXPECT_EQ(deep[0].keywords, "c :: d");
}

TEST(HarnessTask, SlugsClipsAndEventCap) {
  const struct {
    std::string title;
    std::string slug;
  } slugs[] = {
      {"Parse the .task file!", "parse-the-task-file"},
      {"!!!", "step"},
      {"\xc3\x9c"
       "ber",
       "ber"},
      {"A  -  B", "a-b"},
      {"Done.", "done"},
      {std::string(100, 'X'), std::string(40, 'x')},
      {std::string(39, 'a') + " b", std::string(39, 'a')},
  };
  for (const auto& c : slugs) {
    HarnessStep step;
    step.title = c.title;
    EXPECT_EQ(StepSlug(step), c.slug) << c.title;
  }
  EXPECT_EQ(FirstLineClipped("line one\nline two"), "line one");
  EXPECT_EQ(FirstLineClipped(std::string(200, 'z')), std::string(160, 'z') + "...");

  HarnessTask task;
  for (int i = 1; i <= 401; ++i) AddTaskEvent(task, std::string("e") += std::to_string(i));
  ASSERT_EQ(task.events.size(), 400u);
  EXPECT_NE(task.events.front().find("\te2"), std::string::npos);
  EXPECT_NE(task.events.back().find("\te401"), std::string::npos);
}

TEST(HarnessTask, RolesRotateAlongThePool) {
  EXPECT_EQ(Pairs(Pool({"ann"}, {"bob"}), 3), "ann/bob bob/ann ann/bob");
  EXPECT_EQ(Pairs(Pool({"a", "b"}, {"c"}), 4), "a/b b/c c/a a/b");
  EXPECT_EQ(Pairs(Pool({"a", "a"}, {"b"}), 3), "a/b a/b b/a");
  EXPECT_EQ(Pairs(Pool({"solo"}, {"solo"}), 2), "solo/solo solo/solo");
  EXPECT_EQ(Pairs(Pool({}, {}), 1), "/");
}

TEST(HarnessTask, StepListShowsStatusTitleAndDescription) {
  HarnessTask task;
  EXPECT_EQ(FormatStepList(task), "  (no steps)\n");
  task.steps = ParsePlanSteps("Parser | Writer :: write the file");
  task.steps[0].status = "done";
  EXPECT_EQ(FormatStepList(task),
            "  1. [done] Parser\n"
            "  2. [pending] Writer \xe2\x80\x94 write the file\n");
}

TEST(TaskFiles, FieldsEscapeAndComeBack) {
  const std::string goal = "line one\nC:\\new\tx\r\n";
  EXPECT_EQ(EscapeTaskField(goal), "line one\\nC:\\\\new\\tx\\n");
  EXPECT_EQ(UnescapeTaskField(EscapeTaskField(goal)), "line one\nC:\\new\tx\n");
  EXPECT_EQ(UnescapeTaskField("end\\"), "end\\");
  EXPECT_EQ(UnescapeTaskField("a\\qb"), "aqb");
}

TEST(TaskFiles, AWholeTaskRoundTrips) {
  HarnessTask task;
  task.name = "demo";
  task.goal = "fix\tthe \\ parser\nnow";
  task.nprog = 2;
  task.progs = {"ann", "cy"};
  task.revs = {"bob"};
  task.steps = ParsePlanSteps("Lexer :: split\\tokens :: lex | Parser");
  task.steps[0].notes = "report\nwith lines";
  task.state = "running";
  task.paused = true;
  task.cur = 1;
  task.planprog = "a | b";
  task.planflags = {true, false, true};
  task.meistro = "max";
  task.events = {"17\tcreated", "18\tstarted"};
  const std::string text = TaskFileText(task);
  EXPECT_EQ(text.substr(0, text.find("prog\tann")),
            "name\tdemo\ngoal\tfix\\tthe \\\\ parser\\nnow\nnprog\t2\nnrev\t1\nstate\trunning\npaused\t1\ncur\t1\n"
            "meistro\tmax\nplanprog\ta | b\nplanrev\t\nplanflags\t1 0 1\n");
  const HarnessTask back = ParseTaskFile(text);
  EXPECT_EQ(TaskFileText(back), text);
  EXPECT_EQ(back.steps[0].desc, "split\\tokens");
  EXPECT_EQ(back.steps[0].notes, "report\nwith lines");
}

TEST(TaskFiles, HandEditedFilesLoadAsTheRulesSay) {
  const struct {
    std::string lines;
    std::string name;
    std::int32_t nprog, nrev;
    bool paused;
    std::string flags;
  } cases[] = {
      {"name\tx\r\nnprog\t3x\r\npaused\t1\r\n", "x", 3, 1, true, "000"},
      {"name\tx\nnprog\t-2\nnrev\tx\npaused\ttrue\n", "x", -2, 0, false, "000"},
      {"name\tx\npaused\t01\nplanflags\t1\n", "x", 1, 1, false, "100"},
      {"name\tx\nplanflags\t1 2 1\nnprog\t99999999999\n", "x", INT32_MAX, 1, false, "100"},
      {"name\tx\nname\ty\nno tab here\n\nwhat\tever\n", "y", 1, 1, false, "000"},
      {"nprog\t4\n", "", 4, 1, false, "000"},
  };
  for (const auto& c : cases) {
    const HarnessTask task = ParseTaskFile(c.lines);
    std::string flags;
    for (bool flag : task.planflags) flags += flag ? "1" : "0";
    EXPECT_EQ(task.name, c.name) << c.lines;
    EXPECT_EQ(task.nprog, c.nprog) << c.lines;
    EXPECT_EQ(task.nrev, c.nrev) << c.lines;
    EXPECT_EQ(task.paused, c.paused) << c.lines;
    EXPECT_EQ(flags, c.flags) << c.lines;
  }
  const HarnessTask steps = ParseTaskFile("name\tx\nstep\tdone\nstep\t\nstep\treviewing\tT\tD\tK\tN\textra\ncur\t-1\n");
  ASSERT_EQ(steps.steps.size(), 3u);
  EXPECT_EQ(steps.steps[0].status, "done");
  EXPECT_EQ(steps.steps[0].title, "");
  EXPECT_EQ(steps.steps[1].status, "");
  EXPECT_EQ(steps.steps[2].notes, "N");
  EXPECT_GT(steps.cur, steps.steps.size());
}

TEST(TaskJson, ShortFormEventsAndValidUtf8) {
  HarnessTask task;
  task.name = "t";
  task.goal = "bad \xff byte \"q\"";
  task.progs = {"ann"};
  task.revs = {"bob"};
  task.steps = ParsePlanSteps("One :: d :: k");
  task.events = {"1700000000000\tcreated", "no tab at all", "soon\tlater"};
  EXPECT_EQ(HarnessTaskJson(task, false),
            "{\"name\":\"t\",\"goal\":\"bad \xef\xbf\xbd byte \\\"q\\\"\",\"state\":\"draft\",\"paused\":false,"
            "\"meistro\":\"\",\"nprog\":1,\"nrev\":1,\"cur\":0,\"coder\":\"\",\"reviewer\":\"\",\"progs\":[\"ann\"],"
            "\"revs\":[\"bob\"],\"steps\":[{\"title\":\"One\",\"desc\":\"d\",\"keywords\":\"k\",\"status\":\"pending\","
            "\"notes\":\"\"}]}");
  task.state = "running";
  const std::string full = HarnessTaskJson(task, true);
  EXPECT_TRUE(IsValidUtf8(full));
  EXPECT_NE(full.find("\"coder\":\"ann\",\"reviewer\":\"bob\""), std::string::npos);
  EXPECT_NE(full.find("\"events\":[{\"ts\":1700000000000,\"text\":\"created\"},{\"ts\":0,\"text\":\"no tab at all\"},"
                      "{\"ts\":0,\"text\":\"later\"}]"),
            std::string::npos);
  EXPECT_EQ(ParseSlotList(" ann, bob,,carol ,"), (std::vector<std::string>{"ann", "bob", "carol"}));
}

TEST(HarnessMemory, PlanAndReviewLinesKeepEveryByte) {
  HarnessTask task;
  task.name = "demo";
  task.goal = "stop at ]]> here";
  task.steps = ParsePlanSteps("One | Write parser :: read .task files :: io parse");
  HarnessStep bang;
  bang.title = "!!!";
  task.steps.resize(123, bang);
  MemoryCommandQueue queue;
  RecordPlanInMemory(task, queue);
  ASSERT_EQ(queue.size(), 1 + task.steps.size());
  EXPECT_EQ(queue[0], "memory.add taskharness, {demo}, goal, {task, goal, demo}, "
                      "<![CDATA[stop at ]]]]><![CDATA[> here]]>");
  EXPECT_EQ(queue[2], "memory.add taskharness, {demo}, step-02-write-parser, {io, parse, Write, parser}, "
                      "<![CDATA[Write parser\n\nread .task files]]>");
  EXPECT_EQ(queue[7].substr(0, 45), "memory.add taskharness, {demo}, step-07-step,");
  EXPECT_EQ(queue[123].substr(0, 46), "memory.add taskharness, {demo}, step-123-step,");
  EXPECT_NE(queue[7].find(", {}, <![CDATA[!!!"), std::string::npos);

  EXPECT_EQ(ReviewRecordLine(task, 1, "bob", "fine ]]> <b>"),
            "memory.add taskharness, {demo}, step-02-write-parser-review, {review, pass, demo}, "
            "<![CDATA[reviewed by bob \xe2\x80\x94 PASS\nfine ]]]]><![CDATA[> <b>]]>");
  std::string list;
  for (const char* word : {"", "a", "", "b"}) AppendListItem(list, word);
  EXPECT_EQ(list, "a, b");
}
