// The crew rules through the real mw: what the tick says reaches seats the
// crew's plan started, and what it decided about a leaf holds when the
// resident starts again.
#include "crew_resident.h"

namespace {

using std::chrono::seconds;
using crew_test::Crews;
using stand_in::Contains;
using testing_proc::Eventually;

// The lines of the direct-message log that hold the text.
std::vector<std::string> CrewDmLines(const std::string& log, const std::string& part) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
    if (log.substr(start, end - start).find(part) != std::string::npos)
      lines.push_back(log.substr(start, end - start));
  return lines;
}

// The default plan starts no fable seat: what the rules would say to -f1
// and -f2 reaches the plan's lead. A leaf escalated and restarted before
// the resident starts again is neither escalated nor restarted after it.
TEST_F(Crews, TheRulesReachTheDefaultPlansSeatsAndARestartRepeatsNoTakeover) {
  ASSERT_TRUE(resident_->Healthy());
  ASSERT_EQ(Post("/team/spawn?crew=alpha").status, "200 OK");
  for (const char* seat : {"alpha-o1", "alpha-s1", "alpha-h1", "alpha-h2"})
    ASSERT_TRUE(Eventually([&] { return BridgesOf(seat).size() == 1; }, seconds(15))) << seat;
  Answers("TAKEOVER leaf=alpha-1/leaf1 \tTAKEOVER RESTART leaf=alpha-1/leaf1\n");
  ASSERT_TRUE(Contains(Mw("task.create alpha, Ship the release"), "alpha-1"));
  ASSERT_TRUE(Contains(Mw("task.create alpha, Write the notes"), "alpha-2"));
  // alpha-2 has waited for its review since long ago.
  ASSERT_TRUE(Contains(Mw("memory.addmemo x, {tasks/alpha}, task/alpha-2, {review}, state, state=under_review "
                          "by=alpha-o1 at=1000"),
                       "OK"));
  ASSERT_TRUE(Contains(Mw("task.leaf alpha, alpha-1, B, {5}, none, none, Cut the branch"), "OK"));
  ASSERT_TRUE(Contains(Mw("task.assign alpha, alpha-1, 1, alpha-h1"), "OK"));
  ASSERT_TRUE(Contains(Mw("task.complete alpha, alpha-1, 1, alpha-h1, fail"), "OK"));

  EXPECT_EQ(Post("/tick/run").body, "{\"ok\":true,\"tick\":1,\"pings\":2,\"queries\":0,\"escalations\":1,\"teardowns\":0}");
  const std::string dmLog = resident_->conf() + "/.Marrowin/chatlogs/_dm.log";
  std::string log = testing_proc::ReadAll(dmLog);
  const struct {
    const char* text;
    const char* to;
  } rules[] = {
      {"intake: task alpha-1 is un-decomposed", "\"to\":\"alpha-o1\""},
      {"review: the breakdown for alpha-2", "\"to\":\"alpha-o1\""},
      {"TAKEOVER leaf=alpha-1/leaf1 (review verdict=fail)", "\"to\":\"alpha-s1\""},
  };
  for (const auto& rule : rules) {
    const std::vector<std::string> lines = CrewDmLines(log, rule.text);
    ASSERT_EQ(lines.size(), 1u) << rule.text << "\n" << log;
    EXPECT_TRUE(Contains(lines[0], rule.to)) << lines[0];
  }
  for (const char* absent : {"\"to\":\"alpha-f1\"", "\"to\":\"alpha-f2\""}) EXPECT_FALSE(Contains(log, absent)) << log;
  // -s1's answer restarts the leaf.
  ASSERT_TRUE(Eventually(
      [&] {
        Post("/tick/run");
        return Contains(Mw("memory.browse x, tasks/alpha"), "task/alpha-1/leaf1/attempt1");
      },
      seconds(30)));

  // The resident starts again, and the crew with a seat of its own: the
  // seats recorded before ran in the old process and are gone.
  ASSERT_TRUE(resident_->Stop());
  resident_->Start();
  ASSERT_TRUE(resident_->Healthy());
  ASSERT_EQ(Post("/team/spawn?crew=alpha&plan=s1:sonnet").status, "200 OK");
  ASSERT_TRUE(Eventually([&] { return BridgesOf("alpha-s1").size() == 1; }, seconds(15)));
  EXPECT_TRUE(Contains(testing_proc::ReadAll(resident_->conf() + "/.Marrowin/teams/alpha.state"),
                       "\nseats=alpha-s1:sonnet\n"));
  EXPECT_TRUE(Contains(Post("/tick/run").body, "\"escalations\":0"));
  Post("/tick/run");
  log = testing_proc::ReadAll(dmLog);
  EXPECT_EQ(CrewDmLines(log, "TAKEOVER leaf=alpha-1/leaf1 (").size(), 1u) << log;
  const std::string leafMemos = Memos("task/alpha-1/leaf1");
  EXPECT_EQ(leafMemos.find("token=alpha-s1"), leafMemos.rfind("token=alpha-s1")) << leafMemos;
  EXPECT_FALSE(Contains(Mw("memory.browse x, tasks/alpha"), "task/alpha-1/leaf1/attempt2"));
}

}  // namespace
