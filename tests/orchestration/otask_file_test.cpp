// Otask files: what a save writes comes back equal after a restart, older
// and damaged files load sanely, and two owners never share a file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <mutex>

#include "../chat/chat_workspace.h"
#include "orchestration/otask.h"
#include "support/chat_mutex.h"
#include "worklanes/task_files.h"

namespace {

Otask SampleOtask() {
  Otask task;
  task.owner = "p1";
  task.title = "Login\tpage \\ with\nbreak";
  task.intent = "why\\n literal";
  task.reviewer = "rv";
  task.state = "working";
  task.cur = 1;
  task.t0 = 1734200000123;
  task.tstep = 18446744073709551615ull;
  task.pending = {"b2", "a1"};
  task.cleared = {"c3"};
  task.flows = {OtaskFlow{"pa", "ra", 2, 77, true}, OtaskFlow{"", "", 0, 0, false}};
  task.steps = {OtaskStep{"one.", "done", 1}, OtaskStep{"two\tthree", "active", 2}, OtaskStep{"x", "coded", 1}};
  task.plan = OtaskPlanSeal(task);  // the seal of this very plan: it loads as it was saved
  return task;
}

void ExpectEqual(const Otask& a, const Otask& b) {
  EXPECT_EQ(OtaskFileText(a), OtaskFileText(b));
  EXPECT_EQ(a.title, b.title);
  EXPECT_EQ(a.steps.size(), b.steps.size());
}

void ClearTasksFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(HarnessTasksDir(), ignored);
  std::filesystem::create_directories(HarnessTasksDir());
}

}  // namespace

TEST(OtaskFile, SaveThenLoadGivesTheSameRecord) {
  chat_test::Workspace();
  ClearTasksFolder();
  const Otask task = SampleOtask();
  std::lock_guard<std::mutex> lock(ChatMutex);
  SaveOtask(task);
  const std::string text = chat_test::ReadFile(OtaskFilePath("p1"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("title\tLogin\\tpage \\\\ with\\nbreak\n"), std::string::npos);
  Otasks.clear();
  LoadOtasks();
  ASSERT_EQ(Otasks.count("p1"), 1u);
  ExpectEqual(Otasks["p1"], task);
  EXPECT_EQ(Otasks["p1"].tstep, task.tstep);
  Otasks.clear();
}

TEST(OtaskFile, ReadsOlderAndDamagedFiles) {
  struct Case {
    const char* text;
    std::size_t steps;
    std::uint64_t cur;
    std::uint64_t flowCur;  // of the first flow, when there is one
  };
  const Case cases[] = {
      {"owner\tz\n", 0, 0, 0},
      {"owner\tz\ncur\t7\nostep\ta\nostep\tb\nostep\tc\n", 3, 2, 0},
      {"owner\tz\ncur\t-1\noflow\tp\t\t-1\nostep\ta\nostep\tb\nostep\tc\n", 3, 2, 2},
      {"owner\tz\ncur\t5\noflow\tp\t9\n", 0, 0, 0},
      {"owner\tz\ncur\t99999999999999999999\nostep\ta\n", 1, 0, 0},
  };
  for (const Case& c : cases) {
    const Otask task = ParseOtaskFile(c.text);
    EXPECT_EQ(task.owner, "z") << c.text;
    EXPECT_EQ(task.state, "draft") << c.text;
    EXPECT_EQ(task.steps.size(), c.steps) << c.text;
    EXPECT_EQ(task.cur, c.cur) << c.text;
    if (!task.flows.empty()) {
      EXPECT_EQ(task.flows[0].cur, c.flowCur) << c.text;
    }
  }

  const Otask task = ParseOtaskFile(
      "owner\tz\r\nostep\tbare text\nostep\tdone\tfinished\nostep\tcoded\tc\t2\n"
      "oflow\tsolo\noflow\tp\tr\t0\t5\ttrue\noflow\tp\tr\t0\t5\t1\n"
      "pending\tb\npending\tb\npending\tbad\x01name\npending\t\ncleared\tq\x7f\nnonsense line\nstray\tkey\n");
  EXPECT_EQ(task.owner, "z");
  ASSERT_EQ(task.steps.size(), 3u);
  EXPECT_EQ(task.steps[0].text, "bare text");
  EXPECT_EQ(task.steps[0].status, "pending");
  EXPECT_EQ(task.steps[1].status, "done");
  EXPECT_EQ(task.steps[1].flow, 0);
  EXPECT_EQ(task.steps[2].status, "coded");
  EXPECT_EQ(task.steps[2].flow, 2);
  ASSERT_EQ(task.flows.size(), 3u);
  EXPECT_EQ(task.flows[0].programmer, "solo");
  EXPECT_EQ(task.flows[0].reviewer, "");
  EXPECT_EQ(task.flows[0].tstep, 0u);
  EXPECT_FALSE(task.flows[0].complete);
  EXPECT_FALSE(task.flows[1].complete);
  EXPECT_TRUE(task.flows[2].complete);
  EXPECT_EQ(task.pending, (std::set<std::string>{"b"}));
  EXPECT_TRUE(task.cleared.empty());

  EXPECT_EQ(ParseOtaskFile("title\tno owner\n").owner, "");
  EXPECT_EQ(ParseOtaskFile("owner\tev\x1bil\n").owner, "");
}

TEST(OtaskFile, OwnersThatSanitiseAlikeKeepTwoFiles) {
  chat_test::Workspace();
  ClearTasksFolder();
  const std::string dir = HarnessTasksDir() + "/";
  EXPECT_EQ(OtaskFilePath("p1.bot_x-2"), dir + "p1.bot_x-2.otask");
  EXPECT_NE(OtaskFilePath("a/b"), OtaskFilePath("a:b"));
  EXPECT_EQ(OtaskFilePath("../../x").find(dir), 0u);
  EXPECT_EQ(OtaskFilePath("../../x").find('/', dir.size()), std::string::npos);

  std::lock_guard<std::mutex> lock(ChatMutex);
  for (const char* owner : {"a/b", "a:b", "a_b"}) {
    Otask task;
    task.owner = owner;
    task.title = std::string("of ") + owner;
    SaveOtask(task);
  }
  Otasks.clear();
  LoadOtasks();
  ASSERT_EQ(Otasks.size(), 3u);
  EXPECT_EQ(Otasks["a:b"].title, "of a:b");
  RemoveOtaskFile("a/b");
  Otasks.clear();
  LoadOtasks();
  EXPECT_EQ(Otasks.count("a/b"), 0u);
  EXPECT_EQ(Otasks["a:b"].title, "of a:b");
  EXPECT_EQ(Otasks["a_b"].title, "of a_b");
  Otasks.clear();
}

TEST(OtaskFile, LoadingTakesFilesInNameOrderAndSkipsTheUnusable) {
  chat_test::Workspace();
  ClearTasksFolder();
  const std::string dir = HarnessTasksDir() + "/";
  // Two stray files of one owner: the later name wins whatever the listing order.
  chat_test::WriteFile(dir + "b.otask", "owner\tsame\ntitle\tfrom b\n");
  chat_test::WriteFile(dir + "a.otask", "owner\tsame\ntitle\tfrom a\n");
  // The owner's own file, where saves go, wins over a stray copy on either side.
  chat_test::WriteFile(OtaskFilePath("q1"), "owner\tq1\ntitle\town\n");
  chat_test::WriteFile(dir + "q0.otask", "owner\tq1\ntitle\tstray before\n");
  chat_test::WriteFile(dir + "q1x.otask", "owner\tq1\ntitle\tstray after\n");
  chat_test::WriteFile(dir + "c.otask", "title\tno owner\n");
  chat_test::WriteFile(dir + "d.task", "owner\tnot an otask\n");
  chat_test::WriteFile(dir + "target", "owner\tlinked\n");
  std::filesystem::create_symlink(dir + "target", dir + "e.otask");
  std::filesystem::create_directory(dir + "f.otask");
  std::lock_guard<std::mutex> lock(ChatMutex);
  Otasks.clear();
  LoadOtasks();
  ASSERT_EQ(Otasks.size(), 2u);
  EXPECT_EQ(Otasks["same"].title, "from b");
  EXPECT_EQ(Otasks["q1"].title, "own");
  Otasks.clear();
}

// A posted or cleared otask loads with its gate standing only when its file
// carries the seal of the very plan it holds: an older file (no seal) or
// one whose plan was edited while the resident was down goes back to draft.
TEST(OtaskFile, AGateLoadsOnlyOverThePlanItSealed) {
  chat_test::Workspace();
  ClearTasksFolder();
  Otask sealedTask;
  sealedTask.owner = "g1";
  sealedTask.title = "Sealed";
  sealedTask.state = "clear";
  sealedTask.cleared = {"b1"};
  sealedTask.steps = {OtaskStep{"one"}, OtaskStep{"two"}};
  sealedTask.plan = OtaskPlanSeal(sealedTask);
  const std::string sealed = OtaskFileText(sealedTask);
  // The sealed file with each (from, to) pair replaced once.
  const auto edited = [&](std::initializer_list<std::pair<std::string, std::string>> changes) {
    std::string text = sealed;
    for (const auto& [from, to] : changes) text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::string upper = sealedTask.plan;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string sealLine = "plan\t" + sealedTask.plan + "\n";
  struct Case {
    const char* label;
    std::string text;
    const char* state;
  };
  const Case cases[] = {
      {"sealed over its plan", sealed, "clear"},
      {"no seal: written before plans were sealed", edited({{sealLine, ""}}), "draft"},
      {"a step edited while the resident was down", edited({{"\ttwo\t", "\tTWO\t"}}), "draft"},
      {"a seal that is not 64 lower-case hex digits", edited({{sealedTask.plan, upper}}), "draft"},
      {"posted without a seal", edited({{sealLine, ""}, {"state\tclear", "state\tposted"}}), "draft"},
      {"working is past the gate", edited({{sealLine, ""}, {"state\tclear", "state\tworking"}}), "working"},
  };
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (const Case& c : cases) {
    chat_test::WriteFile(OtaskFilePath("g1"), c.text);
    Otasks.clear();
    LoadOtasks();
    ASSERT_EQ(Otasks.count("g1"), 1u) << c.label;
    const Otask& task = Otasks["g1"];
    EXPECT_EQ(task.state, c.state) << c.label;
    if (std::string(c.state) == "draft") {
      EXPECT_TRUE(task.cleared.empty() && task.pending.empty() && task.plan.empty()) << c.label;
    }
  }
  Otasks.clear();
}
