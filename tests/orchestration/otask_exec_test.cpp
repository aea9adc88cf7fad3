// Working otasks in process: the execution rows run on records made by hand,
// with ChatMutex held as RunOtaskVerb holds it. What the verbs send is read
// where it lands: "[KF]" lines and forum posts in their channels' history,
// direct messages in the bots' inboxes (no bot is connected here).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "../chat/chat_workspace.h"
#include "chat/channels.h"
#include "chat/dm_writer.h"
#include "orchestration/otask.h"
#include "orchestration/otask_exec.h"
#include "orchestration/otask_list.h"
#include "orchestration/otask_tasksync.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/time.h"

namespace {

const std::string kDash = " \xe2\x80\x94 ";

std::string Verb(const std::string& verb, const std::string& caller, const std::string& arg = "") {
  for (const OtaskVerbRow& row : OtaskExecVerbRows())
    if (verb == row.verb) {
      std::lock_guard<std::mutex> lock(ChatMutex);
      return row.run(OtaskVerbCall{caller, arg});
    }
  ADD_FAILURE() << "no row " << verb;
  return "";
}

// The texts of a channel's records from the given count on.
std::vector<std::string> Texts(const std::string& channel, size_t from = 0) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  std::vector<std::string> texts;
  const auto& history = GetOrCreateChannel(channel).history;
  for (size_t i = from; i < history.size(); ++i) texts.push_back(JsonFindString(history[i], "text"));
  return texts;
}
size_t Count(const std::string& channel) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  return GetOrCreateChannel(channel).history.size();
}

// The "[KF]" lines since `from`, each without its clock and elapsed time:
// "OWNER | OP "title" | <event part>".
std::vector<std::string> Events(size_t from) {
  std::vector<std::string> events;
  for (const std::string& line : Texts("tasksync", from)) {
    EXPECT_EQ(line.rfind("[KF] ", 0), 0u) << line;
    const size_t first = line.find(" | "), last = line.rfind(" | ");
    events.push_back(line.substr(first + 3, last - first - 3));
  }
  return events;
}

// The texts of the direct messages in a bot's inbox from the given count on,
// oldest first (inboxes outlive a test: a repeated run finds its earlier ones).
std::vector<std::string> Dms(const std::string& bot, size_t from = 0) {
  FlushDmWrites();  // inbox lines are written after the chat lock
  std::vector<std::string> texts;
  const std::string inbox = chat_test::ReadFile(chat_test::Workspace() + "/.Marrowin/bots/" + bot + "/inbox.log");
  for (size_t at = 0, end; (end = inbox.find('\n', at)) != std::string::npos; at = end + 1)
    texts.push_back(JsonFindString(inbox.substr(at, end - at), "text"));
  texts.erase(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(std::min(from, texts.size())));
  return texts;
}

Otask Make(const std::string& owner, const std::string& state, std::vector<std::pair<std::string, int>> steps,
           std::vector<std::pair<std::string, std::string>> flows = {}) {
  Otask task;
  task.owner = owner;
  task.title = "Login page";
  task.intent = "users sign in";
  task.state = state;
  for (const auto& [text, flow] : steps) task.steps.push_back(OtaskStep{text, "pending", flow});
  for (const auto& [programmer, reviewer] : flows) task.flows.push_back(OtaskFlow{programmer, reviewer, 0, 0, false});
  task.plan = OtaskPlanSeal(task);  // signed off as made
  return task;
}

void Put(const Otask& task) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  Otasks[task.owner] = task;
}
Otask Get(const std::string& owner) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  const Otask* task = FindOtask(owner);
  return task != nullptr ? *task : Otask{};
}

class OtaskExec : public ::testing::Test {
 protected:
  OtaskExec() { chat_test::Workspace(); }
};

TEST(OtaskText, StepLabelsFirstOpenStepsAndAllDone) {
  Otask task = Make("x", "working", {});
  for (int i = 0; i < 12; ++i) task.steps.push_back(OtaskStep{"s", "pending", i == 2 ? 2 : 0});
  EXPECT_EQ(OtaskStepLabel(task, 2), "STEP 03/12 F2");
  EXPECT_EQ(OtaskStepLabel(task, 0), "STEP 01/12");
  EXPECT_EQ(OtaskStepLabel(task, 12), "STEP 13/12");  // past the end: the numbers alone
  EXPECT_EQ(OtaskStepLabel(Make("x", "working", {}), 0), "STEP 01/00");

  Otask flows = Make("x", "working", {{"a", 1}, {"b", 2}, {"c", 1}});
  EXPECT_FALSE(AllOtaskStepsDone(Make("x", "working", {})));
  EXPECT_EQ(FirstOpenStepOfFlow(flows, 1), 0);
  flows.steps[0].status = "done";
  EXPECT_EQ(FirstOpenStepOfFlow(flows, 1), 2);
  EXPECT_EQ(FirstOpenStepOfFlow(flows, 3), -1);
  EXPECT_EQ(FirstOpenStepOfFlow(Make("x", "working", {}), 1), -1);
  for (OtaskStep& step : flows.steps) step.status = "done";
  EXPECT_EQ(FirstOpenStepOfFlow(flows, 1), -1);
  EXPECT_TRUE(AllOtaskStepsDone(flows));
}

TEST(OtaskText, TasksyncLinesAndElapsedTimes) {
  const std::uint64_t start = 1700000000000;
  const struct {
    std::uint64_t start;
    std::int64_t now;
    const char* elapsed;
  } times[] = {
      {0, 1700000000000, "T+00:00"},
      {start, static_cast<std::int64_t>(start) + 59999, "T+00:59"},
      {start, static_cast<std::int64_t>(start) + (61 * 60 + 5) * 1000, "T+01:01:05"},
      {start, static_cast<std::int64_t>(start) + 3599999, "T+59:59"},
      {start, static_cast<std::int64_t>(start) - 5000, "T+00:00"},  // a clock set back
      {1, static_cast<std::int64_t>(start), "T+472222:13:19"},
  };
  for (const auto& c : times) EXPECT_EQ(TasksyncElapsed(c.start, c.now), c.elapsed) << c.now;

  Otask ava = Make("ava", "working", {});
  const std::int64_t now = static_cast<std::int64_t>(start) + 192000;
  EXPECT_EQ(TasksyncLine(ava, "STEP 02/05 F1", "CODED", "Write the form", start, "bob", "14:03:22", now),
            "[KF] 14:03:22 | AVA | OP \"Login page\" | STEP 02/05 F1 CODED by bob :: Write the form | T+03:12");
  Otask odd = Make("M\xc3\xa4x-7b", "draft", {});
  odd.title = "say \"hi\" \\ there";
  EXPECT_EQ(TasksyncLine(odd, "", "POSTED", "", 0, "", "00:00:01", now),
            "[KF] 00:00:01 | M\xc3\xa4X-7B | OP \"say \"hi\" \\ there\" | POSTED | T+00:00");
  EXPECT_EQ(ToUpperCopy("abc-XYZ \xc3\xa9z"), "ABC-XYZ \xc3\xa9Z");
}

// Two flows, each with a pair, run from begin to MISSION COMPLETE; the
// refusals on the way change nothing.
TEST_F(OtaskExec, FlowsRunFromBeginToMissionComplete) {
  Put(Make("fowner", "clear", {{"Lexer", 1}, {"Parser", 1}, {"Docs", 2}}, {{"fprog", "frev"}, {"frev", ""}}));
  const size_t sync = Count("tasksync"), forum = Count("forum"), fprogDms = Dms("fprog").size();
  EXPECT_EQ(Verb("begin", "fowner"), "underway" + kDash + "2 flows engaged in parallel");
  Otask task = Get("fowner");
  EXPECT_EQ(task.state, "working");
  EXPECT_NE(task.t0, 0u);
  EXPECT_EQ(task.flows[0].tstep, task.t0);
  EXPECT_EQ(task.flows[1].cur, 2u);
  EXPECT_EQ(task.steps[2].status, "active");
  EXPECT_EQ(Dms("fprog", fprogDms), std::vector<std::string>{"otask[fowner] flow 1 engaged: Lexer" + kDash +
                                                   "otask:coded fowner 1 when coded"});

  EXPECT_EQ(Verb("coded", "frev", "fowner 1"), "flow 1's programmer is fprog" + kDash + "not you");
  EXPECT_EQ(Verb("reviewed", "frev", "fowner 1"),
            "step is 'active'" + kDash + "reviewed needs 'coded' (chain: coded -> reviewed -> accept)");
  EXPECT_EQ(Verb("coded", "fprog", "fowner\n1"), "coded logged for \"Login page\" flow 1");
  EXPECT_EQ(Verb("coded", "fprog", "fowner 1"),
            "step is 'coded'" + kDash + "coded needs 'active' (chain: coded -> reviewed -> accept)");
  EXPECT_EQ(Dms("frev").back(), "otask[fowner] flow 1 coded by fprog" + kDash + "review, then otask:reviewed fowner 1");
  EXPECT_EQ(Verb("accept", "fowner", "1"),
            "step is 'coded'" + kDash + "the owner accepts only after the pair review (coded -> reviewed -> accept)");
  EXPECT_EQ(Verb("reviewed", "frev", "fowner 1"), "reviewed logged for \"Login page\" flow 1");
  EXPECT_EQ(Dms("fowner").back(), "otask flow 1 pair-reviewed" + kDash + "your final pass: otask:accept 1");
  EXPECT_EQ(Verb("accept", "fowner", "1"), "accepted" + kDash + "flow 1 advances to: Parser");
  EXPECT_EQ(Dms("fprog").back(), "otask[fowner] flow 1 next step engaged: Parser" + kDash +
                                     "otask:coded fowner 1 when coded");

  // Flow 2 has no reviewer: anyone reviews, the owner included.
  EXPECT_EQ(Verb("coded", "frev", "fowner 2"), "coded logged for \"Login page\" flow 2");
  EXPECT_EQ(Verb("reviewed", "fowner", "fowner 2"), "reviewed logged for \"Login page\" flow 2");
  EXPECT_EQ(Verb("accept", "fowner", "2"), "flow 2 COMPLETE");
  EXPECT_EQ(Verb("accept", "fowner", "2"), "flow 2 is already complete");
  EXPECT_EQ(Verb("coded", "frev", "fowner 2"), "flow 2 is not underway");
  Verb("coded", "fprog", "fowner 1");
  Verb("reviewed", "frev", "fowner 1");
  EXPECT_EQ(Verb("accept", "fowner", "1"), "MISSION COMPLETE" + kDash + "all flows done, every step accepted");
  EXPECT_EQ(Get("fowner").state, "done");
  EXPECT_EQ(Verb("accept", "fowner", "1"), "no otask underway");

  const std::string op = "FOWNER | OP \"Login page\" | ";
  EXPECT_EQ(Events(sync), (std::vector<std::string>{
                              op + "STEP 01/03 F1 ENGAGED :: Lexer",
                              op + "STEP 03/03 F2 ENGAGED :: Docs",
                              op + "STEP 01/03 F1 CODED by fprog :: Lexer",
                              op + "STEP 01/03 F1 REVIEWED by frev :: Lexer",
                              op + "STEP 01/03 F1 ACCEPTED by fowner :: Lexer",
                              op + "STEP 02/03 F1 ENGAGED :: Parser",
                              op + "STEP 03/03 F2 CODED by frev :: Docs",
                              op + "STEP 03/03 F2 REVIEWED by fowner :: Docs",
                              op + "STEP 03/03 F2 ACCEPTED by fowner :: Docs",
                              op + "FLOW 2 COMPLETE",
                              op + "STEP 02/03 F1 CODED by fprog :: Parser",
                              op + "STEP 02/03 F1 REVIEWED by frev :: Parser",
                              op + "STEP 02/03 F1 ACCEPTED by fowner :: Parser",
                              op + "FLOW 1 COMPLETE",
                              op + "MISSION COMPLETE :: 3 steps, all green",
                          }));
  EXPECT_EQ(Texts("forum", forum),
            std::vector<std::string>{"COMPLETE" + kDash + "\"Login page\" (fowner): all 3 steps accepted"});
}

// Every refusal answers and leaves the record and its file as they were.
TEST_F(OtaskExec, RefusalsChangeNothing) {
  Otask flows = Make("rowner", "working", {{"a", 1}, {"b", 2}}, {{"rprog", "rrev"}, {"", ""}});
  flows.steps[0].status = "active";
  flows.flows[1].cur = 7;  // steps edited under a running flow
  Put(flows);
  Put(Make("rposted", "posted", {{"a", 0}}));
  Otask solo = Make("rsolo", "working", {{"a", 0}, {"b", 0}});
  solo.cur = 2;  // the last two steps were combined while the last was engaged
  Put(solo);
  Put(Make("rempty", "clear", {}));
  const std::string outOfSync = " is out of sync" + kDash + "step index out of range (steps were edited under it)";
  const struct {
    const char *verb, *caller, *arg;
    std::string reply;
  } cases[] = {
      {"begin", "rposted", "", "gate closed" + kDash + "state is 'posted'; work starts only after unanimous forum sign-off"},
      {"begin", "rowner", "", "gate closed" + kDash + "state is 'working'; work starts only after unanimous forum sign-off"},
      {"begin", "nobody", "", "no otask"},
      {"begin", "rempty", "", "no steps" + kDash + "nothing to begin (otask:steps s1 | s2 | ... first)"},
      {"coded", "rrev", "rowner 1", "flow 1's programmer is rprog" + kDash + "not you"},
      {"reviewed", "rprog", "rowner 1", "flow 1's reviewer is rrev" + kDash + "not you"},
      {"reviewed", "rrev", "rowner 1", "step is 'active'" + kDash + "reviewed needs 'coded' (chain: coded -> reviewed -> accept)"},
      {"coded", "x", "rowner 2", "flow 2" + outOfSync},
      {"accept", "rowner", "2", "flow 2" + outOfSync},
      {"step", "rsolo", "", "the engaged step" + outOfSync},
      {"coded", "x", "rowner", "usage: otask:coded <owner> <flow#>"},
      {"coded", "x", "rowner 3", "usage: otask:coded <owner> <flow#>"},
      {"coded", "x", "rowner -1", "usage: otask:coded <owner> <flow#>"},
      {"reviewed", "x", "", "usage: otask:reviewed <owner> <flow#>"},
      {"coded", "x", "rposted 1", "usage: otask:coded <owner> <flow#>"},
      {"accept", "rowner", "99999999999999999999", "usage: otask:accept <flow#>"},
      {"accept", "rowner", "", "usage: otask:accept <flow#>"},
      {"accept", "rposted", "1", "no otask underway"},
      {"accept", "rsolo", "1", "no flows on this task" + kDash + "solo tasks advance with otask:step"},
      {"step", "rowner", "", "this task runs flows" + kDash + "the pair drives otask:coded/otask:reviewed and you otask:accept"},
      {"step", "rposted", "", "no otask underway (otask:begin after the forum clears you)"},
      {"done", "nobody", "", "no otask"},
      {"drop", "nobody", "", "no otask"},
  };
  std::string before;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    before = OtaskListJson();
  }
  const size_t sync = Count("tasksync");
  for (const auto& c : cases) EXPECT_EQ(Verb(c.verb, c.caller, c.arg), c.reply) << c.verb << " " << c.arg;
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_EQ(OtaskListJson(), before);
  EXPECT_EQ(GetOrCreateChannel("tasksync").history.size(), sync);
}

TEST_F(OtaskExec, SoloStepsDoneAndDrop) {
  Otask task = Make("sowner", "clear", {{"One", 0}, {"Two", 0}});
  task.steps[1].status = "done";  // a finished task cleared again: the other steps keep their status
  Put(task);
  const size_t sync = Count("tasksync"), forum = Count("forum");
  EXPECT_EQ(Verb("begin", "sowner"), "underway" + kDash + "step 1/2: One (otask:step when done)");
  EXPECT_EQ(Get("sowner").steps[1].status, "done");
  EXPECT_EQ(Verb("step", "sowner"), "step 2/2: Two");
  EXPECT_GE(Get("sowner").tstep, Get("sowner").t0);
  EXPECT_EQ(Verb("step", "sowner"), "MISSION COMPLETE" + kDash + "all 2 steps done");
  // The cursor stays on the last step, so the file gives the same record back.
  EXPECT_EQ(Get("sowner").cur, 1u);
  EXPECT_EQ(OtaskFileText(ParseOtaskFile(OtaskFileText(Get("sowner")))), OtaskFileText(Get("sowner")));
  EXPECT_EQ(Verb("step", "sowner"), "no otask underway (otask:begin after the forum clears you)");
  const std::string op = "SOWNER | OP \"Login page\" | ";
  EXPECT_EQ(Events(sync), (std::vector<std::string>{op + "STEP 01/02 ENGAGED :: One", op + "STEP 01/02 COMPLETE :: One",
                                                   op + "STEP 02/02 ENGAGED :: Two", op + "STEP 02/02 COMPLETE :: Two",
                                                   op + "MISSION COMPLETE :: 2 steps, all green"}));
  EXPECT_EQ(Texts("forum", forum), std::vector<std::string>{"COMPLETE" + kDash + "\"Login page\" (sowner): all 2 steps done"});

  // done closes a draft without a forum post; drop forgets it and its file.
  Put(Make("downer", "draft", {}));
  EXPECT_EQ(Verb("done", "downer"), "otask closed");
  EXPECT_EQ(Get("downer").state, "done");
  EXPECT_EQ(Events(Count("tasksync") - 1), std::vector<std::string>{"DOWNER | OP \"Login page\" | MISSION COMPLETE :: closed by downer"});
  EXPECT_EQ(Count("forum"), forum + 1);
  std::string file;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    file = OtaskFilePath("downer");
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(Verb("drop", "downer"), "otask dropped");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(Get("downer").owner, "");
}

TEST_F(OtaskExec, BeginMarksFlowsWithNothingOpenCompleteAtOnce) {
  Otask task = Make("bowner", "clear", {{"a", 1}, {"b", 2}}, {{"bp", "br"}, {"bp", "br"}});
  task.steps[1].status = "done";
  Put(task);
  EXPECT_EQ(Verb("begin", "bowner"), "underway" + kDash + "2 flows engaged in parallel");
  EXPECT_FALSE(Get("bowner").flows[0].complete);
  EXPECT_TRUE(Get("bowner").flows[1].complete);

  // Every step done already: every flow complete, the task stays working.
  task.state = "clear";
  task.steps[0].status = "done";
  Put(task);
  EXPECT_EQ(Verb("begin", "bowner"), "underway" + kDash + "2 flows engaged in parallel");
  EXPECT_EQ(Get("bowner").state, "working");
  EXPECT_TRUE(Get("bowner").flows[0].complete && Get("bowner").flows[1].complete);
}

TEST_F(OtaskExec, ListShowsEveryFieldInOwnerOrder) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  const std::map<std::string, Otask> kept = Otasks;
  Otasks.clear();
  EXPECT_EQ(OtaskListJson(), "{\"ok\":true,\"otasks\":[]}");
  Otask b = Make("lb", "posted", {{"say \"x\"\n", 1}, {"y", 0}}, {{"p", ""}});
  b.title = "a \"q\" \\ b";
  b.steps[1].status = "done";
  b.pending = {"zed", "amy"};
  b.cur = 1;
  b.t0 = 1700000000000;
  Otasks["lb"] = b;
  Otasks["la"] = Make("la", "draft", {});
  EXPECT_EQ(OtaskListJson(),
            "{\"ok\":true,\"otasks\":["
            "{\"owner\":\"la\",\"title\":\"Login page\",\"intent\":\"users sign in\",\"reviewer\":\"\",\"state\":\"draft\","
            "\"cur\":0,\"done\":0,\"t0\":0,\"tstep\":0,\"pending\":[],\"flows\":[],\"steps\":[]},"
            "{\"owner\":\"lb\",\"title\":\"a \\\"q\\\" \\\\ b\",\"intent\":\"users sign in\",\"reviewer\":\"\","
            "\"state\":\"posted\",\"cur\":1,\"done\":1,\"t0\":1700000000000,\"tstep\":0,\"pending\":[\"amy\",\"zed\"],"
            "\"flows\":[{\"prog\":\"p\",\"rev\":\"\",\"cur\":0,\"tstep\":0,\"complete\":false}],"
            "\"steps\":[{\"text\":\"say \\\"x\\\"\\n\",\"status\":\"pending\",\"flow\":1},"
            "{\"text\":\"y\",\"status\":\"done\",\"flow\":0}]}]}");
  Otasks = kept;
}

}  // namespace
