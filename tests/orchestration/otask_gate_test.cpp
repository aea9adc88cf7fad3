// The forum's sign-off gate: who is on a posted plan's roster, how clears,
// conflicts and force move (or keep) the gate, and what the forum, the
// owner and "tasksync" are told.
#include <gtest/gtest.h>

#include "chat/callsigns.h"
#include "otask_verbs_helper.h"

using otask_test::Say;
using otask_test::Snapshot;

namespace {

// The forum's long-poll members are exactly these; the bot list names
// `bots`.
void SetForum(const std::vector<std::string>& members, const std::string& bots) {
  chat_test::Workspace();
  chat_test::WriteFile(CallsignListPath(), bots);
  std::lock_guard<std::mutex> lock(ChatMutex);
  Channel& forum = GetOrCreateChannel("forum");
  forum.pollMembers = std::set<std::string>(members.begin(), members.end());
}

struct Record {
  std::string from;
  std::string text;
};

Record LastRecord(const std::string& channel) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  const Channel& found = GetOrCreateChannel(channel);
  if (found.history.empty()) return {};
  return {JsonFindString(found.history.back(), "from"), JsonFindString(found.history.back(), "text")};
}

std::size_t HistorySize(const std::string& channel) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  return GetOrCreateChannel(channel).history.size();
}

// The newest direct message "taskharness" queued for the name.
std::string LastDm(const std::string& name) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  const std::deque<ChatLine>& pending = PresenceMap[name].pending;
  for (auto it = pending.rbegin(); it != pending.rend(); ++it)
    if (it->str().find("\"from\":\"taskharness\"") != std::string::npos) return JsonFindString(*it, "text");
  return "";
}

void Plan(const std::string& owner) {
  ASSERT_NE(Say(owner, "otask:new Login page"), "");
  ASSERT_EQ(Say(owner, "otask:intent Users sign in"), "intent set");
  ASSERT_NE(Say(owner, "otask:steps Write the form | Check it"), "");
}

}  // namespace

TEST(OtaskGate, OnlyTheListedForumBotsPresentAtThePostSignOff) {
  SetForum({"owner1", "b1", "b2", "visitor"}, "# bots\nowner1\nb1\nb2\nb3\n");
  Plan("owner1");
  ASSERT_EQ(Say("owner1", "otask:flows 1 | 2"), "2 independent flows set — otask:crew <flow#> <progHaiku> "
                                                 "<revHaiku> to pair each:\n1. [F1] Write the form\n2. [F2] Check it\n");
  EXPECT_EQ(Say("owner1", "otask:POST"), "posted — holding for unanimous sign-off (2 pending)");
  Record post = LastRecord("forum");
  EXPECT_EQ(post.from, "owner1");
  EXPECT_EQ(post.text,
            "FORUM POST — owner1 — \"Login page\"\nINTENT: Users sign in\nSTEPS:\n1. [F1] Write the form\n"
            "2. [F2] Check it\nSIGN-OFF REQUIRED (otask:clear owner1 / otask:conflict owner1 <note>): b1 b2");
  const std::string posted = LastRecord("tasksync").text;
  EXPECT_NE(posted.find("| OWNER1 | OP \"Login page\" | PLAN POSTED :: 2 steps, 2 flows | T+00:00"), std::string::npos)
      << posted;
  EXPECT_EQ(Say("anyone", "otask:show owner1"),
            "OTASK \"Login page\" — owner1 — state: posted\nINTENT: Users sign in\n1. [F1] Write the form\n"
            "2. [F2] Check it\nawaiting sign-off: b1 b2\n");

  // A bot that joins after the post is not on the roster; a conflict keeps
  // the gate shut and saves nothing.
  SetForum({"owner1", "b1", "b2", "b3"}, "owner1\nb1\nb2\nb3\n");
  EXPECT_EQ(Say("b3", "otask:clear owner1"), "you are not on \"Login page\"'s clearance roster (or already cleared)");
  const std::size_t tasksyncLines = HistorySize("tasksync");
  EXPECT_EQ(Say("b1", "otask:conflict owner1  it collides with  my parser "),
            "conflict logged to the forum — gate stays closed for owner1");
  EXPECT_EQ(LastRecord("forum").text, "CONFLICT — b1 vs \"Login page\" (owner1): it collides with  my parser");
  EXPECT_EQ(LastDm("owner1"), "forum: CONFLICT raised by b1 on \"Login page\" — it collides with  my parser — "
                              "iterate in the forum, revise, then otask:post again");
  EXPECT_EQ(Snapshot("owner1").state, "posted");
  EXPECT_EQ(HistorySize("tasksync"), tasksyncLines);

  EXPECT_EQ(Say("b1", "otask:clear owner1"), "cleared — 1 still pending");
  EXPECT_EQ(LastRecord("forum").text, "SIGN-OFF — b1 clears \"Login page\" (owner1): no conflict");
  EXPECT_EQ(Say("b1", "otask:clear owner1"), "you are not on \"Login page\"'s clearance roster (or already cleared)");
  EXPECT_EQ(Say("b2", "otask:clear owner1"), "cleared — that was the last sign-off, way is clear");
  post = LastRecord("forum");
  EXPECT_EQ(post.from, "forum");
  EXPECT_EQ(post.text, "WAY CLEAR — \"Login page\" (owner1) is unanimously signed off; owner1 may begin");
  EXPECT_NE(LastRecord("tasksync").text.find("| PLAN CLEARED :: unanimous sign-off | T+00:00"), std::string::npos);
  EXPECT_EQ(LastDm("owner1"), "forum: way clear on \"Login page\" — otask:begin to start");
  Otask task = Snapshot("owner1");
  EXPECT_EQ(task.state, "clear");
  EXPECT_EQ(task.cleared, (std::set<std::string>{"b1", "b2"}));
  EXPECT_EQ(chat_test::ReadFile(OtaskFilePath("owner1")), OtaskFileText(task));

  // Posting again builds a new roster and forgets the old sign-offs. Only
  // the operator forces the gate: not the owner, not a bot, not a line
  // that merely bears the name "operator".
  EXPECT_EQ(Say("owner1", "otask:post"), "posted — holding for unanimous sign-off (3 pending)");
  EXPECT_TRUE(Snapshot("owner1").cleared.empty());
  for (const char* caller : {"owner1", "b1", "operator"})
    EXPECT_EQ(Say(caller, "otask:force owner1"), "only the operator forces a gate open — bots sign off with otask:clear")
        << caller;
  EXPECT_EQ(Snapshot("owner1").state, "posted");
  EXPECT_EQ(Say("operator", "otask:force owner1", true), "force-cleared");
  EXPECT_EQ(LastRecord("forum").text, "FORCE-CLEAR by operator — \"Login page\" (owner1) gate opened manually");
  EXPECT_NE(LastRecord("tasksync").text.find("| PLAN CLEARED :: force-cleared by operator |"), std::string::npos);
  task = Snapshot("owner1");
  EXPECT_EQ(task.state, "clear");
  EXPECT_TRUE(task.pending.empty());
}

TEST(OtaskGate, APostWithNoOtherListedBotIsClearAtOnce) {
  SetForum({"solo1", "human"}, "solo1\n");
  Plan("solo1");
  const std::size_t before = HistorySize("tasksync");
  EXPECT_EQ(Say("solo1", "otask:post"), "posted — way clear (no other forum bots); otask:begin when ready");
  EXPECT_EQ(Snapshot("solo1").state, "clear");
  EXPECT_NE(LastRecord("forum").text.find("\nSIGN-OFF: no other bots on the forum — way clear"), std::string::npos);
  ASSERT_EQ(HistorySize("tasksync"), before + 2);
  EXPECT_NE(LastRecord("tasksync").text.find("| PLAN CLEARED :: way clear — no conflicts |"), std::string::npos);
}

TEST(OtaskGate, RefusalsChangeNothing) {
  otask_test::ForgetOtask("rg1");
  SetForum({"rg1", "b1"}, "rg1\nb1\n");
  struct Case {
    const char* caller;
    const char* line;
    const char* reply;
    bool operatorPage = false;
  };
  const Case before[] = {
      {"rg1", "otask:post", "no otask — otask:new <title> first"},
      {"b1", "otask:clear", "usage: otask:clear <owner>   (no such posted otask)"},
      {"b1", "otask:clear rg1", "usage: otask:clear <owner>   (no such posted otask)"},
      {"b1", "otask:conflict rg1 note", "usage: otask:conflict <owner> <what collides and why>"},
      {"b1", "otask:force", "usage: otask:force <owner>", true},
  };
  for (const Case& c : before) EXPECT_EQ(Say(c.caller, c.line, c.operatorPage), c.reply) << c.line;

  ASSERT_NE(Say("rg1", "otask:new Gate"), "");
  const Case draft[] = {
      {"rg1", "otask:post", "no intent — otask:intent <terse explanation> first (the forum post leads with it)"},
      {"rg1", "otask:intent why", "intent set"},
      {"rg1", "otask:post", "no steps — a task is not started until completely decomposed (otask:steps ...)"},
      {"b1", "otask:clear rg1", "\"Gate\" is not awaiting sign-off (state: draft)"},
      {"b1", "otask:force rg1", "\"Gate\" is not awaiting sign-off", true},
      {"b1", "otask:conflict rg1", "usage: otask:conflict <owner> <what collides and why>"},
      {"b1", "otask:conflict rg1   ", "usage: otask:conflict <owner> <what collides and why>"},
      {"b1", "otask:conflict nobody why", "usage: otask:conflict <owner> <what collides and why>"},
  };
  for (const Case& c : draft) EXPECT_EQ(Say(c.caller, c.line, c.operatorPage), c.reply) << c.line;
  ASSERT_NE(Say("rg1", "otask:steps one"), "");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    FindOtask("rg1")->state = "working";
  }
  const std::string file = OtaskFileText(Snapshot("rg1"));
  EXPECT_EQ(Say("rg1", "otask:post"), "task is already underway");
  // A conflict on a task underway is still told, and changes nothing.
  EXPECT_EQ(Say("b1", "otask:conflict rg1 late"), "conflict logged to the forum — gate stays closed for rg1");
  EXPECT_EQ(OtaskFileText(Snapshot("rg1")), file);
}

// A sign-off is of the plan that runs: every change of steps, flows or
// pairing after the post sends the plan back to draft for everyone, and
// begin runs nothing nobody saw.
TEST(OtaskGate, ChangingWhatRunsAfterTheSignOffReopensTheGate) {
  const std::string reopened =
      "\nthe plan changed after its post — sign-offs withdrawn, the gate is open again: otask:post for a new sign-off";
  struct Edit {
    const char* line;
    const char* reply;  // the verb's own reply, before the note
    bool allSigned;     // every bot had signed off (else only b1)
  };
  const Edit edits[] = {
      {"otask:steps Write the form | Drop the users table", "2 steps set:\n1. Write the form\n2. Drop the users table\n",
       true},
      {"otask:add Deploy on Friday", "step 3 added", true},
      {"otask:combine 1 2", "steps combined into 1; now 1 steps:\n1. [F1] Write the form Check it\n", true},
      {"otask:flows 1-2", "1 independent flows set — otask:crew <flow#> <progHaiku> <revHaiku> to pair each:\n"
                          "1. [F1] Write the form\n2. [F1] Check it\n", true},
      {"otask:crew 1 b2 b1", "flow 1 paired: b2 codes, b1 reviews, ow1 accepts last", true},
      {"otask:crew 2 b2 b2", "flow 2 paired: b2 codes, b2 reviews, ow1 accepts last", false},
  };
  for (const Edit& edit : edits) {
    SetForum({"ow1", "b1", "b2"}, "ow1\nb1\nb2\n");
    Plan("ow1");
    ASSERT_NE(Say("ow1", "otask:flows 1 | 2"), "");
    ASSERT_NE(Say("ow1", "otask:crew 1 b1 b2"), "");
    ASSERT_NE(Say("ow1", "otask:crew 2 b2 b1"), "");
    ASSERT_EQ(Say("ow1", "otask:post"), "posted — holding for unanimous sign-off (2 pending)");
    ASSERT_EQ(Say("b1", "otask:clear ow1"), "cleared — 1 still pending");
    if (edit.allSigned) {
      ASSERT_EQ(Say("b2", "otask:clear ow1"), "cleared — that was the last sign-off, way is clear");
    }

    EXPECT_EQ(Say("ow1", edit.line), edit.reply + reopened) << edit.line;
    const Otask task = Snapshot("ow1");
    EXPECT_EQ(task.state, "draft") << edit.line;
    EXPECT_TRUE(task.pending.empty() && task.cleared.empty() && task.plan.empty()) << edit.line;
    EXPECT_EQ(chat_test::ReadFile(OtaskFilePath("ow1")), OtaskFileText(task)) << edit.line;
    const Record notice = LastRecord("forum");
    EXPECT_EQ(notice.from, "forum");
    EXPECT_EQ(notice.text, "PLAN CHANGED — \"Login page\" (ow1) is not the plan that was posted; its sign-offs are "
                           "withdrawn until ow1 posts it again");
    EXPECT_EQ(Say("b2", "otask:clear ow1"), "\"Login page\" is not awaiting sign-off (state: draft)") << edit.line;
    EXPECT_EQ(Say("ow1", "otask:begin"),
              "gate closed — state is 'draft'; work starts only after unanimous forum sign-off") << edit.line;
  }

  // What runs nothing leaves the sign-offs standing.
  ASSERT_EQ(Say("ow1", "otask:post"), "posted — holding for unanimous sign-off (2 pending)");
  ASSERT_EQ(Say("b1", "otask:clear ow1"), "cleared — 1 still pending");
  ASSERT_EQ(Say("b2", "otask:clear ow1"), "cleared — that was the last sign-off, way is clear");
  for (const char* line : {"otask:intent Users sign in fast", "otask:reviewer b2", "otask:crew 1 b1 b2", "otask:show"})
    EXPECT_EQ(Say("ow1", line).find(reopened), std::string::npos) << line;
  EXPECT_EQ(Snapshot("ow1").state, "clear");

  // A plan changed behind the verbs' back (as an edited file would be) is
  // caught by begin itself.
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    FindOtask("ow1")->steps[0].text = "Something nobody saw";
  }
  EXPECT_EQ(Say("ow1", "otask:begin"), "gate closed — the plan changed after its sign-off; otask:post it for a new one");
  EXPECT_EQ(Snapshot("ow1").state, "draft");
  ASSERT_EQ(Say("ow1", "otask:post"), "posted — holding for unanimous sign-off (2 pending)");
  ASSERT_EQ(Say("b1", "otask:clear ow1"), "cleared — 1 still pending");
  ASSERT_EQ(Say("b2", "otask:clear ow1"), "cleared — that was the last sign-off, way is clear");
  EXPECT_EQ(Say("ow1", "otask:begin"), "underway — 2 flows engaged in parallel");
}

TEST(OtaskGate, AnEditOfWorkUnderWayStopsItUntilTheNewPlanIsSigned) {
  const std::string reopened =
      "\nthe plan changed after its post — sign-offs withdrawn, the gate is open again: otask:post for a new sign-off";
  SetForum({"ow2", "b1"}, "ow2\nb1\n");
  Plan("ow2");
  ASSERT_EQ(Say("ow2", "otask:post"), "posted — holding for unanimous sign-off (1 pending)");
  ASSERT_EQ(Say("b1", "otask:clear ow2"), "cleared — that was the last sign-off, way is clear");
  ASSERT_EQ(Say("ow2", "otask:begin"), "underway — step 1/2: Write the form (otask:step when done)");
  ASSERT_NE(Say("ow2", "otask:step"), "");  // step 1 done, step 2 active

  // A step added to the running plan was never signed off: the work stops.
  EXPECT_EQ(Say("ow2", "otask:add Drop the users table"), "step 3 added" + reopened);
  Otask task = Snapshot("ow2");
  EXPECT_EQ(task.state, "draft");
  EXPECT_EQ(task.steps[0].status, "done");  // what was done stays done
  EXPECT_EQ(LastRecord("forum").text, "PLAN CHANGED — \"Login page\" (ow2) is not the plan that was posted; its "
                                      "sign-offs are withdrawn until ow2 posts it again");
  EXPECT_EQ(Say("ow2", "otask:begin"),
            "gate closed — state is 'draft'; work starts only after unanimous forum sign-off");

  // Signed again, the work resumes at its first step not done.
  ASSERT_EQ(Say("ow2", "otask:post"), "posted — holding for unanimous sign-off (1 pending)");
  ASSERT_EQ(Say("b1", "otask:clear ow2"), "cleared — that was the last sign-off, way is clear");
  EXPECT_EQ(Say("ow2", "otask:begin"), "underway — step 2/3: Check it (otask:step when done)");
}
