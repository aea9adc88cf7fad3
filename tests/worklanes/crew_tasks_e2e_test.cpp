// Crew tasks as the person at the machine drives them: the real mw ("cli")
// through a resident on a free port. A task goes from create to finished
// and is archived; its step events land in task_step.jsonl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/disk_io.h"
#include "tests/worklanes/lanes_resident.h"

namespace {

using testing_lanes::LanesResident;

TEST(CrewTasksEndToEnd, ATaskFromCreateToTheArchive) {
  LanesResident resident;
  struct Step {
    const char* line;
    const char* reply;
  };
  const std::vector<Step> steps = {
      {"task.create alpha, <![CDATA[Ship the {big, hairy} thing, today]]>", "OK: created task alpha-1"},
      {"task.create alpha, spare", "OK: created task alpha-2"},
      {"task.leaf alpha, alpha-3, B, 5, none, r, s", "ERROR: no task 'alpha-3' in crew 'alpha'"},
      {"task.leaf alpha, alpha-1, B, {5,10}, none, rails, <![CDATA[cut it, then {a, b}\nand test]]>",
       "OK: created alpha-1/leaf1"},
      {"task.leaf alpha, alpha-1, A, {3}, {1}, , second", "OK: created alpha-1/leaf2"},
      {"task.state alpha, alpha-1/leaf9, canceled, system", "ERROR: no such task/leaf 'alpha-1/leaf9' in crew 'alpha'"},
      {"task.state alpha, alpha-1, disseminating, ada", "ERROR: ada does not hold the write-token (holder system)"},
      {"task.state alpha, alpha-1, accepted, system", "ERROR: illegal transition intake -> accepted"},
      {"task.state alpha, alpha-1, intake, system", "ERROR: illegal transition intake -> intake"},
      {"task.token alpha, alpha-1, ada, system", "OK: write-token for alpha-1 handed to ada"},
      {"task.token alpha, alpha-1, bob, ada", "OK: write-token for alpha-1 handed to bob"},
      {"task.state alpha, alpha-1, disseminating, ada", "ERROR: ada does not hold the write-token (holder bob)"},
      {"task.state alpha, alpha-1, disseminating, Bob", "ERROR: Bob does not hold the write-token (holder bob)"},
      {"task.state alpha, alpha-1, DISSEMINATING, bob", "OK: alpha-1 intake -> disseminating"},
      {"task.assign alpha, alpha-1, 1, ada, carol", "ERROR: carol does not hold the write-token (holder bob)"},
      {"task.assign alpha, alpha-1, 1, ada", "OK: assigned alpha-1/leaf1 to ada"},
      {"task.assign alpha, alpha-1, 2, eve, bob", "OK: assigned alpha-1/leaf2 to eve"},
      {"task.complete alpha, alpha-1, 1, ada, early", "OK: alpha-1/leaf1 step 0 completed by ada [early]"},
      {"task.advance alpha, alpha-1, 1, ada", "OK: alpha-1/leaf1 step 0 started by ada"},
      {"task.advance alpha, alpha-1, 1, ada", "OK: alpha-1/leaf1 step 1 started by ada"},
      {"task.advance alpha, alpha-1, 1, eve", "ERROR: eve does not hold the write-token (holder ada)"},
      {"task.complete alpha, alpha-1, 1, ada, PASS", "OK: alpha-1/leaf1 step 1 completed by ada [pass]"},
      // A leaf that ends is not archived on its own.
      {"task.state alpha, alpha-1/leaf2, canceled, eve", "OK: alpha-1/leaf2 intake -> canceled"},
      {"task.state alpha, alpha-1, breaking_down, system", "OK: alpha-1 disseminating -> breaking_down"},
      {"task.state alpha, alpha-1, under_review, system", "OK: alpha-1 breaking_down -> under_review"},
      {"task.state alpha, alpha-1, accepted, system", "OK: alpha-1 under_review -> accepted"},
      {"task.state alpha, alpha-1, distributed, system", "OK: alpha-1 accepted -> distributed"},
      {"task.state alpha, alpha-1, in_progress, system", "OK: alpha-1 distributed -> in_progress"},
      {"task.state alpha, alpha-1, breaking_down, system", "OK: alpha-1 in_progress -> breaking_down"},
      {"task.state alpha, alpha-1, finished, system", "ERROR: illegal transition breaking_down -> finished"},
  };
  for (const Step& step : steps) EXPECT_EQ(resident.Mw(step.line), step.reply) << step.line;
  for (const char* state : {"under_review", "awaiting_approval", "accepted", "distributed", "in_progress",
                            "recomposing", "in_review"}) {
    ASSERT_EQ(resident.Mw(std::string("task.state alpha, alpha-1, ") + state + ", system").substr(0, 11),
              "OK: alpha-1");
  }
  EXPECT_EQ(resident.Mw("task.state alpha, alpha-1, finished, bob"),
            "OK: alpha-1 in_review -> finished\n"
            "OK: archived alpha-1 (finished) to context 'master'; removed from tasks/alpha");

  // "master" holds the header, the whole history and the summary; the crew
  // holds neither the task nor its leaves.
  const std::string master = resident.Mw("memory.memos x, master, task/alpha-1");
  EXPECT_EQ(master.substr(0, master.find('\n')), "OK: 'task/alpha-1' \xe2\x80\x94 3 memo(s)");
  EXPECT_NE(master.find("  1. [design] team=alpha"), std::string::npos) << master;
  EXPECT_NE(master.find("  2. [history] team=alpha"), std::string::npos) << master;
  EXPECT_NE(master.find(" team=alpha canceled=0"), std::string::npos) << master;
  const std::string history = resident.Mw("memory.retrieve x, master, task/alpha-1");
  EXPECT_NE(history.find("desc=Ship the {big, hairy} thing, today\n"), std::string::npos) << history;
  EXPECT_NE(history.find("state=finished by=bob at="), std::string::npos) << history;
  const std::string crew = resident.Mw("memory.browse x, tasks/alpha");
  EXPECT_NE(crew.find("\n  task/alpha-2"), std::string::npos) << crew;
  EXPECT_EQ(crew.find("alpha-1"), std::string::npos) << crew;

  // Numbers are never given twice, whatever was archived.
  EXPECT_EQ(resident.Mw("task.create alpha, next"), "OK: created task alpha-3");
  EXPECT_EQ(resident.Mw("task.archive alpha, alpha-3, Canceled"),
            "OK: archived alpha-3 (canceled) to context 'master'; removed from tasks/alpha");
  EXPECT_EQ(resident.Mw("task.archive alpha, alpha-2, canceled").substr(0, 12), "OK: archived");
  EXPECT_EQ(resident.Mw("task.create alpha, again"), "OK: created task alpha-4");

  // The step events, one JSON line each, in order; a canceled archive
  // fires none.
  const std::vector<std::string> events = ReadLineList(resident.conf() + "/.Marrowin/task_step.jsonl");
  const std::vector<std::string> expected = {
      R"({"taskId":"alpha-1","leafId":"alpha-1/leaf1","step":0,"seat":"ada","phase":"start","ts":)",
      R"({"taskId":"alpha-1","leafId":"alpha-1/leaf2","step":0,"seat":"eve","phase":"start","ts":)",
      R"({"taskId":"alpha-1","leafId":"alpha-1/leaf1","step":0,"seat":"ada","phase":"complete","verdict":"early","ts":)",
      R"({"taskId":"alpha-1","leafId":"alpha-1/leaf1","step":0,"seat":"ada","phase":"start","ts":)",
      R"({"taskId":"alpha-1","leafId":"alpha-1/leaf1","step":1,"seat":"ada","phase":"start","ts":)",
      R"({"taskId":"alpha-1","leafId":"alpha-1/leaf1","step":1,"seat":"ada","phase":"complete","verdict":"pass","ts":)",
      R"({"taskId":"alpha-1","leafId":null,"step":2,"seat":"bob","phase":"complete","ts":)",
  };
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(events[i].substr(0, expected[i].size()), expected[i]);
}

}  // namespace
