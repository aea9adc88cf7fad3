// Taskforces in process: the state file's text both ways, and the
// "taskforce:" verbs driven as the chat drives them, their replies read
// from the senders' inboxes (nobody is connected, so every direct message
// from "taskharness" lands there).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "orchestration/meistros.h"
#include "orchestration/taskforce_procedure.h"
#include "orchestration/taskforce_verbs.h"
#include "orchestration/taskforces.h"
#include "support/caller_context.h"
#include "support/chat_mutex.h"
#include "support/json.h"
#include "support/text.h"
#include "tests/chat/chat_workspace.h"
#include "tests/orchestration/orchestration_state.h"
#include "worklanes/harness_hold.h"
#include "worklanes/harness_task.h"

namespace {

const std::string kTaskforceDash = " \xe2\x80\x94 ";  // blank, em dash, blank

class Taskforce : public ::testing::Test {
 protected:
  Taskforce() {
    chat_test::Workspace();
    orchestration_test::ResetMeistros();
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      Taskforces.clear();
    }
    orchestration_test::RemoveStateFile(TaskforceStatePath());
  }

  // The text of the newest direct message to the name ("" when none).
  static std::string LastDm(const std::string& name) {
    const std::vector<std::string> texts = Dms(name);
    return texts.empty() ? std::string() : texts.back();
  }
  static std::vector<std::string> Dms(const std::string& name) {
    std::vector<std::string> texts;
    for (const std::string& line : SplitLines(chat_test::ReadFile(Inbox(name))))
      if (!line.empty()) texts.push_back(JsonFindString(line, "text"));
    return texts;
  }
  static std::string Inbox(const std::string& name) {
    return chat_test::Workspace() + "/.Marrowin/bots/" + name + "/inbox.log";
  }
  // One verb line of the sender; the reply it got. Only the person's own
  // page may chat as "operator", and its lines carry the capability.
  static std::string Say(const std::string& sender, const std::string& line) {
    return SayFrom(sender == "operator", sender, line);
  }
  // The same, from a connection that is (or is not) the person's page.
  static std::string SayFrom(bool operatorPage, const std::string& sender, const std::string& line) {
    CallerContext::OperatorScope proven(operatorPage);
    RunTaskforceVerb(sender, line);
    return LastDm(sender);
  }
  static std::string Status(const std::string& task) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    return TaskforceStatusJson(task);
  }
  static std::string StateFile() { return chat_test::ReadFile(TaskforceStatePath()); }
  // A meistro with one bot in each role (none when crew is empty).
  static void Meistro(const std::string& name, const std::vector<std::string>& crew) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    ASSERT_NE(CreateMeistro(name), nullptr);
    for (std::size_t i = 0; i < crew.size(); ++i)
      ASSERT_TRUE(AddCrewMember(name, std::string(MeistroRoles[i % 3]), crew[i]));
  }
};

TEST_F(Taskforce, TheStateFileKeepsEveryFieldButWorkersAndLineBreakingBytes) {
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    TaskforceTask& demo = Taskforces["demo"];
    demo.meistro = "m1";
    demo.goal = "g";
    demo.reviewing = true;
    demo.agreed = {"c1"};
    AppendTaskforceStep(demo, "first");
    AppendTaskforceStep(demo, "second");
    demo.steps[1].workers[0] = "c1";
    demo.steps[1].lights = {true, false, true};
    TaskforceTask& odd = Taskforces["odd\tname"];
    odd.meistro = "m-2";
    odd.goal = "line one\nline\ttwo\r";
    odd.maxDepth = 7;
    odd.difficulty = 9;
    odd.approved = odd.decomposing = odd.greenlit = true;
    odd.nextPieceId = 12;
    odd.pending = {{10, "piece\twith tab", 3}, {11, "other", 3}};
    odd.agreed = {"b", "a"};
  }
  std::string text;
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    text = TaskforceStateText();
    Taskforces.clear();
    ReadTaskforceStateText(text);
    EXPECT_EQ(TaskforceStateText(), text);
  }
  EXPECT_EQ(text,
            "T\tdemo\tm1\t4\t5\t0010\t1\nG\tg\nA\tc1\nS\t000\tfirst\nS\t101\tsecond\n"
            "T\todd name\tm-2\t7\t9\t1101\t12\nG\tline one line two \nA\ta\nA\tb\n"
            "P\t10\t3\tpiece with tab\nP\t11\t3\tother\n");
  std::lock_guard<std::mutex> lock(ChatMutex);
  ASSERT_EQ(Taskforces.count("odd name"), 1u);
  EXPECT_EQ(Taskforces["demo"].steps[1].workers[0], "");
  EXPECT_EQ(Taskforces["odd name"].pending[0].text, "piece with tab");
}

TEST_F(Taskforce, LoadingTakesWhatAHandEditedFileSaysAndDropsNamesNoDoorWouldTake) {
  struct Case {
    const char* label;
    std::string file;
    std::string loaded;  // the registry's text after loading
  };
  const Case cases[] = {
      {"a second T line replaces the record", "T\tt\tm\t3\t3\t0000\t5\nS\t111\tx\nT\tt\tm\t2\t2\t1000\t\n",
       "T\tt\tm\t2\t2\t1000\t1\nG\t\n"},
      {"empty numbers: maxDepth 0, nextPieceId 1", "T\tt\tm\t\tx\t0100\nG\tgoal\n", "T\tt\tm\t0\t0\t0100\t1\nG\tgoal\n"},
      {"short flags and lights read as off", "T\tt\tm\t4\t5\t011\t2\nS\t11\ttitle\n",
       "T\tt\tm\t4\t5\t0000\t2\nG\t\nS\t000\ttitle\n"},
      {"lines before a T, after an unnamed T, and unknown letters", "G\tx\nS\t111\ty\nT\t\tm\t1\t1\t0000\t1\nP\t1\t0\tz\nX\tq\n",
       ""},
      {"CR LF line ends", "T\tt\tm\t4\t5\t0100\t2\r\nP\t1\t0\tgoal\r\n", "T\tt\tm\t4\t5\t0100\t2\nG\t\nP\t1\t0\tgoal\n"},
      {"a meistro no door takes drops the taskforce and its lines",
       "T\tbad\t../x\t4\t5\t0100\t2\nG\tg\nP\t1\t0\tg\nT\tup\tM1\t4\t5\t0\t1\nS\t111\tx\nT\tok\tm\t4\t5\t0\t1\n",
       "T\tok\tm\t4\t5\t0000\t1\nG\t\n"},
      {"agreed names no door takes are dropped", "T\tt\tm\t4\t5\t0010\t1\nA\t../x\nA\toperator\nA\t\nA\tc1\n",
       "T\tt\tm\t4\t5\t0010\t1\nG\t\nA\tc1\n"},
  };
  for (const Case& c : cases) {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Taskforces.clear();
    ReadTaskforceStateText(c.file);
    EXPECT_EQ(TaskforceStateText(), c.loaded) << c.label;
  }
}

// A FIFO planted where the state file belongs neither hangs the start nor
// is written through: it is set aside and the next save makes a new file.
TEST_F(Taskforce, APlantedFifoIsSetAsideAtStart) {
  const std::string path = TaskforceStatePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    StateLoading = true;
    LoadTaskforces();
    StateLoading = false;
  }
  EXPECT_FALSE(std::filesystem::is_fifo(path));
  Say("operator", "taskforce:prepare after mx | g");
  EXPECT_EQ(StateFile(), "T\tafter\tmx\t4\t5\t0100\t2\nG\tg\nP\t1\t0\tg\n");
  bool aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
    aside = aside || (entry.path().filename().string().rfind("taskforce.state.unreadable-", 0) == 0 && entry.is_fifo());
  EXPECT_TRUE(aside);
}

TEST_F(Taskforce, TakingAPendingPieceTakesTheFirstWithThatId) {
  TaskforceTask record;
  TaskforcePiece piece;
  EXPECT_FALSE(TakePendingPiece(record, 1, piece));
  record.pending = {{4, "a", 1}, {4, "b", 1}, {5, "c", 1}};
  ASSERT_TRUE(TakePendingPiece(record, 4, piece));
  EXPECT_EQ(piece.text, "a");
  ASSERT_EQ(record.pending.size(), 2u);
  EXPECT_EQ(record.pending[0].text, "b");
  EXPECT_EQ(record.pending[1].text, "c");
  EXPECT_FALSE(TakePendingPiece(record, 9, piece));
}

// The worked example: depth limit 2, a crew of three reviewing once, the
// operator approving, each light lit by its worker, who is mirrored into
// the meistro's organisation.
TEST_F(Taskforce, AGoalIsHalvedReviewedApprovedAndLitGreen) {
  Meistro("mx", {"px", "rx", "vx"});
  EXPECT_EQ(Say("operator", "taskforce:prepare job mx 2 7 | ship the compiler"),
            "decomposing 'job'" + kTaskforceDash + "recursive binary split (max 2, difficulty 7/10); kicked mx");
  EXPECT_EQ(LastDm("mx"), "TASKFORCE 'job'" + kTaskforceDash + "decompose piece #1 (depth 0/2, difficulty 7/10). Apply the procedure:\n"
                          "ship the compiler\nSplit into 2:  taskforce:split job 1 | <part A> | <part B>\n"
                          "Or atomic:  taskforce:atomic job 1");
  // The state is on disk once the verb has answered.
  EXPECT_EQ(StateFile(), "T\tjob\tmx\t2\t7\t0100\t2\nG\tship the compiler\nP\t1\t0\tship the compiler\n");
  EXPECT_EQ(Say("mx", "taskforce:split job 1 | front end | back end"), "split piece 1" + kTaskforceDash + "2 pending, 0 steps so far");
  EXPECT_EQ(Say("mx", "taskforce:split job 2 |  lexer  | parser | with | bars"),
            "split piece 2" + kTaskforceDash + "1 pending, 2 steps so far");
  EXPECT_EQ(Say("mx", "taskforce:split job 2 | a | b"), "no such pending piece 2 on 'job'");
  EXPECT_EQ(Say("operator", "taskforce:approve job"), "still decomposing 'job'" + kTaskforceDash + "1 pieces pending");
  EXPECT_EQ(Say("mx", "taskforce:atomic job 3"), "piece 3 is atomic (step 3)" + kTaskforceDash + "DECOMPOSITION COMPLETE: 3 steps");
  const std::string review = "TASKFORCE 'job'" + kTaskforceDash +
                             "1-PASS PLAN REVIEW (read only, NO implementation). If the plan looks good, agree; else "
                             "raise it in chat.\n  1. lexer\n  2. parser | with | bars\n  3. back end\n"
                             "Agree:  taskforce:agree job";
  for (const char* member : {"px", "rx", "vx"}) EXPECT_EQ(LastDm(member), review) << member;

  EXPECT_EQ(Say("operator", "taskforce:approve job"), "team still reviewing the plan" + kTaskforceDash + "wait for green light");
  EXPECT_EQ(Say("outsider", "taskforce:agree job"), "outsider agreed on 'job' (1/3 agreed)");
  EXPECT_EQ(Say("px", "taskforce:agree job"), "px agreed on 'job' (2/3 agreed)");
  EXPECT_EQ(Say("rx", "taskforce:agree job"), "rx agreed on 'job' (3/3 agreed)");
  EXPECT_EQ(Say("vx", "taskforce:agree job"), "vx agreed on 'job'" + kTaskforceDash + "GREEN LIGHT, awaiting user approval");
  EXPECT_EQ(LastDm("mx"), "TASKFORCE 'job'" + kTaskforceDash + "team agreed \xe2\x86\x92 GREEN LIGHT. Awaiting user approval; once "
                          "approved, all bots go.");
  EXPECT_EQ(Say("px", "taskforce:agree job"), "can't agree" + kTaskforceDash + "'job' isn't in review (or no such taskforce)");

  // Neither a bot nor the bare name "operator" approves: only a line that
  // came from the person's page does, whatever name it chats under.
  const std::string refused = "only the operator approves a taskforce" + kTaskforceDash + "'job' unchanged";
  EXPECT_EQ(Say("mx", "taskforce:approve job"), refused);
  EXPECT_EQ(SayFrom(false, "operator", "taskforce:approve job"), refused);
  EXPECT_NE(Status("job").find("\"approved\":false"), std::string::npos);
  EXPECT_EQ(SayFrom(true, "person", "taskforce:approve job"), "APPROVED 'job'" + kTaskforceDash + "all bots go (3 steps)");
  EXPECT_EQ(Say("operator", "taskforce:approve job"), "APPROVED 'job'" + kTaskforceDash + "all bots go (3 steps)");
  EXPECT_NE(StateFile().find("\t1001\t"), std::string::npos) << StateFile();

  const char* roles[] = {"programmer", "reviewer", "validator"};
  const char* workers[] = {"px", "rx", "vx"};
  for (int step = 1; step <= 3; ++step)
    for (int role = 0; role < 3; ++role) {
      const std::string reply = Say(workers[role], "taskforce:green job " + std::to_string(step) + " " + roles[role]);
      std::string expected = std::string(workers[role]) + " green on step " + std::to_string(step) + " (" + roles[role] + ")";
      if (role == 2) expected += kTaskforceDash + "STEP " + std::to_string(step) + " fully green (3/3)";
      if (role == 2 && step == 3) expected += kTaskforceDash + "TASK COMPLETE, all green across the board";
      EXPECT_EQ(reply, expected);
    }
  EXPECT_EQ(Status("job"),
            "{\"ok\":true,\"task\":\"job\",\"meistro\":\"mx\",\"approved\":true,\"decomposing\":false,\"reviewing\":false,"
            "\"greenlit\":true,\"maxDepth\":2,\"difficulty\":7,\"pending\":0,\"agreed\":4,\"crew\":3,\"light\":\"done\","
            "\"steps\":[{\"n\":1,\"title\":\"lexer\",\"programmer\":true,\"reviewer\":true,\"validator\":true,\"done\":true},"
            "{\"n\":2,\"title\":\"parser | with | bars\",\"programmer\":true,\"reviewer\":true,\"validator\":true,\"done\":true},"
            "{\"n\":3,\"title\":\"back end\",\"programmer\":true,\"reviewer\":true,\"validator\":true,\"done\":true}]}");
  std::lock_guard<std::mutex> lock(ChatMutex);
  EXPECT_NE(MeistrosJson().find("{\"name\":\"rx\",\"status\":6,\"step\":3}"), std::string::npos) << MeistrosJson();
}

TEST_F(Taskforce, DepthLimitsEmptyHalvesAndNoCrew) {
  Meistro("solo", {});
  // Limit 1: both halves of the goal are steps at once; with no crew the
  // plan is green-lit straight away.
  EXPECT_EQ(Say("operator", "taskforce:prepare one solo 1 | goal"),
            "decomposing 'one'" + kTaskforceDash + "recursive binary split (max 1, difficulty 5/10); kicked solo");
  EXPECT_EQ(Say("solo", "taskforce:split one 1 | a | b"),
            "split piece 1" + kTaskforceDash + "DECOMPOSITION COMPLETE: 2 steps into the queues (approve to run)");
  EXPECT_EQ(LastDm("solo"), "split piece 1" + kTaskforceDash + "DECOMPOSITION COMPLETE: 2 steps into the queues (approve to run)");
  EXPECT_EQ(Dms("solo").rbegin()[1], "TASKFORCE 'one'" + kTaskforceDash + "plan ready (2 steps), no crew to review \xe2\x86\x92 GREEN "
                                     "LIGHT; awaiting user approval.");
  EXPECT_NE(Status("one").find("\"greenlit\":true"), std::string::npos);
  EXPECT_EQ(Say("operator", "taskforce:agree one"), "can't agree" + kTaskforceDash + "'operator' is not a bot name");

  // Limits are clamped: 99 gives 12, 0 gives 4; difficulty outside 1..10 gives 5.
  EXPECT_EQ(Say("operator", "taskforce:PREPARE Twelve solo 99 0 | g"),
            "decomposing 'Twelve'" + kTaskforceDash + "recursive binary split (max 12, difficulty 5/10); kicked solo");
  EXPECT_EQ(Say("operator", "taskforce:prepare four solo | g"),
            "decomposing 'four'" + kTaskforceDash + "recursive binary split (max 4, difficulty 5/10); kicked solo");
  EXPECT_EQ(Say("operator", "taskforce:prepare four solo -3 11 | g"),
            "decomposing 'four'" + kTaskforceDash + "recursive binary split (max 4, difficulty 5/10); kicked solo");
  // At depth 11 of 12 the halves are still pending; at 12 they are steps.
  {
    HarnessHold hold;
    TaskforceTask& twelve = Taskforces["Twelve"];
    twelve.pending[0].depth = 10;
    ASSERT_TRUE(SplitPiece("Twelve", 1, "x", "y"));
    ASSERT_EQ(twelve.pending.size(), 2u);
    EXPECT_EQ(twelve.pending[0].depth, 11);
    ASSERT_TRUE(SplitPiece("Twelve", 2, "x1", "x2"));
    EXPECT_EQ(twelve.steps.size(), 2u);
    EXPECT_TRUE(twelve.decomposing);
  }

  // Empty halves: one empty half yields the other; two empty ones just
  // remove the piece, and the last one ends the decomposition with the
  // steps so far, here none: never "done", even with nothing to light.
  {
    HarnessHold hold;
    ASSERT_TRUE(SplitPiece("four", 1, "  only A ", " \t"));
    EXPECT_EQ(Taskforces["four"].pending.back().text, "only A");
    ASSERT_TRUE(SplitPiece("four", 2, "", ""));
    EXPECT_FALSE(SplitPiece("four", 2, "a", "b"));
    EXPECT_TRUE(Taskforces["four"].greenlit);
    EXPECT_FALSE(AllStepsGreen(Taskforces["four"]));
  }
  EXPECT_EQ(Dms("solo").back(), "TASKFORCE 'four'" + kTaskforceDash + "plan ready (0 steps), no crew to review \xe2\x86\x92 GREEN "
                                "LIGHT; awaiting user approval.");
  EXPECT_NE(Status("four").find("\"light\":\"prep\",\"steps\":[]}"), std::string::npos) << Status("four");
}

TEST_F(Taskforce, RefusalsUsageAndHelp) {
  Meistro("mh", {"ph"});
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    HarnessTasks["from-harness"].goal = "the harness goal";
    TaskforceTask& stuck = Taskforces["stuck"];  // as a hand-edited file can leave it
    stuck.meistro = "mh";
    AppendTaskforceStep(stuck, "s");
    Taskforces["old\u200Bname"].meistro = "mh";
  }
  const std::string help =
      "taskforce verbs: prepare <task> <meistro> <maxSubdivides> <diff1-10> | <goal> \xc2\xb7 split <task> <pieceId> | "
      "<A> | <B> \xc2\xb7 atomic <task> <pieceId> \xc2\xb7 approve <task> \xc2\xb7 green <task> <step#> <role> \xc2\xb7 "
      "status <task>";
  const std::string prepareUsage = "usage: taskforce:prepare <task> <meistro> <maxSubdivides> <difficulty1-10> | <goal>";
  const std::string splitUsage = "usage: taskforce:split <task> <pieceId> | <A> | <B>";
  const std::string greenUsage = "usage: taskforce:green <task> <step#> <programmer|reviewer|validator>";
  const std::string noGoal = "no goal to decompose (give one after '|', or set the task's goal first)";
  const std::string notFound = "not found" + kTaskforceDash + "check task / step# / role";
  struct Case {
    const char* sender;
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"ph", "taskforce:", help},
      {"ph", "taskforce:  help me", help},
      {"operator", "taskforce:prepare lonely", prepareUsage},
      {"operator", "taskforce:prepare t ../x 2 | g", prepareUsage},
      {"operator", "taskforce:prepare t MH 2 | g", prepareUsage},
      {"operator", "taskforce:prepare t operator | g", prepareUsage},
      {"operator", "taskforce:prepare nothing mh 2 3", noGoal},
      {"operator", "taskforce:prepare nothing mh 2 3 |   ", noGoal},
      // a new taskforce's name shows every character it holds
      {"operator", "taskforce:prepare plan\u202Eevil mh 2 3 | g",
       "the task name 'plan<U+202E>evil' holds a direction character (U+202E): a name shows every character it holds"},
      {"operator", "taskforce:prepare zero\u200Bwidth mh | g",
       "the task name 'zero<U+200B>width' holds an invisible character (U+200B): a name shows every character it holds"},
      {"operator", "taskforce:prepare t\u2800 mh | g",
       "the task name 't<U+2800>' holds an invisible character (U+2800): a name shows every character it holds"},
      // one loaded under such a name before is prepared again
      {"operator", "taskforce:prepare old\u200Bname mh | g",
       "decomposing 'old\u200Bname'" + kTaskforceDash + "recursive binary split (max 4, difficulty 5/10); kicked mh"},
      {"operator", "taskforce:prepare from-harness mh", "decomposing 'from-harness'" + kTaskforceDash +
                                                           "recursive binary split (max 4, difficulty 5/10); kicked mh"},
      {"mh", "taskforce:split from-harness 1 | only one", splitUsage},
      {"mh", "taskforce:split from-harness | a | b", splitUsage},
      {"mh", "taskforce:atomic from-harness", "usage: taskforce:atomic <task> <pieceId>"},
      {"mh", "taskforce:atomic from-harness 7", "no such pending piece 7"},
      {"mh", "taskforce:atomic ghost 1", "no such pending piece 1"},
      {"ph", "taskforce:agree", "usage: taskforce:agree <task>"},
      {"ph", "taskforce:agree from harness", "can't agree" + kTaskforceDash + "'from harness' isn't in review (or no such taskforce)"},
      {"operator", "taskforce:approve", "no such taskforce ''"},
      {"operator", "taskforce:approve ghost", "no such taskforce 'ghost'"},
      {"operator", "taskforce:approve stuck", "not greenlit yet"},
      {"ph", "taskforce:approve ghost", "only the operator approves a taskforce" + kTaskforceDash + "'ghost' unchanged"},
      {"ph", "taskforce:green stuck 1 tester", greenUsage},
      {"ph", "taskforce:green stuck 1", greenUsage},
      {"ph", "taskforce:green stuck 0 reviewer", notFound},
      {"ph", "taskforce:green stuck 2 reviewer", notFound},
      {"ph", "taskforce:green stuck -2147483648 reviewer", notFound},
      {"ph", "taskforce:green ghost 1 reviewer", notFound},
      {"ph", "taskforce:green stuck 01 Reviewer", "ph green on step 01 (Reviewer)"},
      {"ph", "taskforce:status ghost town", "{\"ok\":false,\"error\":\"no taskforce for 'ghost town'\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(Say(c.sender, c.line), c.reply) << c.line;
  EXPECT_EQ(Taskforces.count("t"), 0u);
  EXPECT_EQ(Taskforces.count("nothing"), 0u);
  EXPECT_EQ(Taskforces["from-harness"].goal, "the harness goal");
  EXPECT_EQ(Taskforces["stuck"].steps[0].lights[1], true);
  // An agreement with a name of two words is one task name.
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    Taskforces["my task"].reviewing = true;
    Taskforces["my task"].meistro = "mh";
  }
  EXPECT_EQ(Say("ph", "taskforce:agree my task"), "ph agreed on 'my task'" + kTaskforceDash + "GREEN LIGHT, awaiting user approval");
}

}  // namespace
