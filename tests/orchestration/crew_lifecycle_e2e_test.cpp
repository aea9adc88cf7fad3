// A crew's life through the real mw: the resident killed and started again,
// drain and stasis, a seat's answer to a progress question, a lock that
// moves with an escalated leaf, rename, and the routes' refusals. Every
// process a seat started carries its worker marker; "gone" means no live
// process carries it any more.
#include <future>
#include <set>

#include "crew_resident.h"

namespace {

using std::chrono::seconds;
using stand_in::Contains;
using testing_proc::Eventually;
using crew_test::Crews;

// The number after "key": in a JSON answer; -1 when missing.
long Field(const std::string& body, const std::string& key) {
  const size_t at = body.find("\"" + key + "\":");
  return at == std::string::npos ? -1 : std::atol(body.c_str() + at + key.size() + 3);
}

TEST_F(Crews, AKilledResidentTakesItsSeatsAlongAndASpawnResumesTheCrew) {
  ASSERT_TRUE(resident_->Healthy());
  ASSERT_EQ(Post("/team/spawn?crew=beta&plan=h1:haiku,s1:sonnet").status, "200 OK");
  std::vector<std::string> markers;
  for (const char* seat : {"beta-h1", "beta-s1"}) {
    ASSERT_TRUE(Eventually([&] { return BridgesOf(seat).size() == 1; }, seconds(15))) << seat;
    markers.push_back(MarkerOf(seat));
    ASSERT_NE(markers.back(), "") << seat;
  }
  ASSERT_TRUE(Contains(Mw("task.create beta, Keep this"), "beta-1"));

  resident_->Kill();
  for (const std::string& marker : markers)
    EXPECT_TRUE(Eventually([&] { return MarkedWith(marker).empty(); }, seconds(15))) << marker;
  // A state write cut short by the crash leaves its temporary file behind;
  // the state file keeps its last whole content.
  std::ofstream(resident_->conf() + "/.Marrowin/teams/beta.state.tmp$") << "spawn-state=do";

  resident_->Start();
  ASSERT_TRUE(resident_->Healthy());
  const std::string state = Get("/team/state?crew=beta").body;
  EXPECT_TRUE(Contains(state, "\"spawn-state\":\"up\"") && Contains(state, "\"resumable\":true")) << state;
  EXPECT_TRUE(Contains(Mw("memory.browse x, tasks/beta"), "task/beta-1"));
  const std::string tick = Post("/tick/run").body;
  EXPECT_EQ(tick.rfind("{\"ok\":true,\"tick\":1,", 0), 0u) << tick;

  // Spawning again resumes it: the seats are back under their names, seen
  // in the channel, and the crew's memos are not seeded twice.
  ASSERT_EQ(Post("/team/spawn?crew=beta&plan=h1:haiku,s1:sonnet").status, "200 OK");
  for (const char* seat : {"beta-h1", "beta-s1"})
    EXPECT_TRUE(Eventually([&] { return BridgesOf(seat).size() == 1; }, seconds(15))) << seat;
  EXPECT_TRUE(Eventually([&] { return Contains(Get("/team/state?crew=beta").body, "\"resumable\":false"); },
                         seconds(15)))
      << Get("/team/state?crew=beta").body;
  EXPECT_TRUE(Contains(Mw("memory.memos x, team-shared/beta, charter"), "1 memo(s)"));
}

TEST_F(Crews, DrainAndStasisLeaveNoProcessOfTheCrew) {
  ASSERT_EQ(Post("/team/spawn?crew=gamma&plan=h1:haiku").status, "200 OK");
  ASSERT_EQ(Post("/team/spawn?crew=delta&plan=h1:haiku,s1:sonnet").status, "200 OK");
  for (const char* seat : {"gamma-h1", "delta-h1", "delta-s1"})
    ASSERT_TRUE(Eventually([&] { return BridgesOf(seat).size() == 1; }, seconds(15))) << seat;
  const std::string gamma = MarkerOf("gamma-h1");
  const std::vector<std::string> delta = {MarkerOf("delta-h1"), MarkerOf("delta-s1")};

  // Drain: torn down by the first tick that finds every leaf done.
  ASSERT_TRUE(Contains(Mw("task.create gamma, Finish"), "gamma-1"));
  ASSERT_TRUE(Contains(Mw("task.leaf gamma, gamma-1, B, {5}, none, none, Do it"), "OK"));
  ASSERT_TRUE(Contains(Mw("task.assign gamma, gamma-1, 1, gamma-h1"), "OK"));
  EXPECT_EQ(Post("/team/despawn?crew=gamma&mode=drain").body,
            "{\"ok\":true,\"crew\":\"gamma\",\"mode\":\"drain\",\"state\":\"draining\"}");
  EXPECT_EQ(Field(Post("/tick/run").body, "teardowns"), 0);
  EXPECT_EQ(BridgesOf("gamma-h1").size(), 1u);
  ASSERT_TRUE(Contains(Mw("task.complete gamma, gamma-1, 1, gamma-h1, pass"), "OK"));
  EXPECT_EQ(Field(Post("/tick/run").body, "teardowns"), 1);
  EXPECT_TRUE(Eventually([&] { return MarkedWith(gamma).empty(); }, seconds(15)));
  EXPECT_TRUE(Contains(Get("/team/state?crew=gamma").body, "\"spawn-state\":\"down\""));
  EXPECT_TRUE(Contains(testing_proc::ReadAll(resident_->conf() + "/.Marrowin/chatlogs/gamma.log"),
                       "crew 'gamma' DRAINED"));

  // Stasis: every seat ends, the tick leaves the crew parked, a spawn
  // resumes it.
  const std::string parked = Post("/team/despawn?crew=delta&mode=stasis").body;
  EXPECT_TRUE(Contains(parked, "\"state\":\"stasis\"") && Contains(parked, "{\"name\":\"delta-s1\",\"retired\":true}"))
      << parked;
  for (const std::string& marker : delta)
    EXPECT_TRUE(Eventually([&] { return MarkedWith(marker).empty(); }, seconds(15))) << marker;
  EXPECT_TRUE(Contains(Get("/team/state?crew=delta").body, "\"spawn-state\":\"stasis\",\"at\":"));
  EXPECT_TRUE(Contains(Get("/team/state?crew=delta").body, "\"resumable\":true"));
  Post("/tick/run");
  EXPECT_TRUE(BridgesOf("delta-h1").empty());
  EXPECT_TRUE(Eventually([&] { return testing_proc::ZombieChildrenOf(resident_->pid()).empty(); }, seconds(10)));
  ASSERT_EQ(Post("/team/spawn?crew=delta&plan=h1:haiku").status, "200 OK");
  EXPECT_TRUE(Eventually([&] { return BridgesOf("delta-h1").size() == 1; }, seconds(15)));
  EXPECT_TRUE(Contains(Get("/team/state?crew=delta").body, "\"spawn-state\":\"up\""));
}

TEST_F(Crews, ASeatAnswersItsProgressQuestionAndAnEscalatedLeafTakesItsLockAlong) {
  const std::string project = resident_->world().work() + "/project";
  std::filesystem::create_directories(project);
  std::ofstream(project + "/a.txt") << "one\n";
  const std::string enrolled = Mw("enroll " + project + " watch=off");
  if (Contains(enrolled, " of RAM but only ")) GTEST_SKIP() << "too little free memory here";
  ASSERT_TRUE(Contains(enrolled, "OK: enrolled")) << enrolled;
  ASSERT_EQ(Post("/team/spawn?crew=eps&plan=h1:haiku,s1:sonnet").status, "200 OK");
  for (const char* seat : {"eps-h1", "eps-s1"})
    ASSERT_TRUE(Eventually([&] { return BridgesOf(seat).size() == 1; }, seconds(15))) << seat;
  ASSERT_TRUE(Contains(Mw("task.create eps, Fix"), "eps-1"));
  ASSERT_TRUE(Contains(Mw("task.leaf eps, eps-1, B, {1}, none, none, Fix it"), "OK"));
  ASSERT_TRUE(Contains(Mw("task.assign eps, eps-1, 1, eps-h1"), "OK"));
  // The file is checked out for the leaf and handed to its executing seat.
  ASSERT_EQ(Mw("fs.checkout a.txt eps-1/leaf1"), "OK: checked out a.txt");
  ASSERT_TRUE(Contains(Mw("fslock:transfer a.txt eps-h1"), "OK"));
  EXPECT_EQ(Mw("fslock:status a.txt"), "OK: a.txt  LOCKED by eps-h1");

  // Its step began long ago (a back-dated record stands in for waiting a
  // minute): the tick asks, the seat answers in the channel, and while the
  // answer window runs nobody asks again or escalates.
  ASSERT_TRUE(Contains(Mw("memory.addmemo x, tasks/eps, task/eps-1/leaf1, {k}, state, advance=0 by=eps-h1 at=1000"),
                       "OK"));
  Answers("PROGRESS? eps-1/leaf1\tPROGRESS leaf=1 step=0: cutting\n");
  std::string tick = Post("/tick/run").body;
  EXPECT_EQ(Field(tick, "queries"), 1) << tick;
  const std::string channelLog = resident_->conf() + "/.Marrowin/chatlogs/eps.log";
  EXPECT_TRUE(Eventually(
      [&] {
        return Contains(testing_proc::ReadAll(channelLog),
                        "\"from\":\"eps-h1\",\"text\":\"PROGRESS leaf=1 step=0: cutting\"");
      },
      seconds(20)))
      << testing_proc::ReadAll(channelLog);
  EXPECT_TRUE(Contains(Get("/task_step/backfill").body,
                       "\"leafId\":\"eps-1/leaf1\",\"step\":0,\"seat\":\"eps-h1\",\"phase\":\"overrun\""))
      << Get("/task_step/backfill").body;
  tick = Post("/tick/run").body;
  EXPECT_EQ(Field(tick, "queries"), 0) << tick;
  EXPECT_EQ(Field(tick, "escalations"), 0) << tick;

  // A failed review lifts the leaf a tier: its lock and token go to -s1.
  ASSERT_TRUE(Contains(Mw("task.complete eps, eps-1, 1, eps-h1, fail"), "OK"));
  tick = Post("/tick/run").body;
  EXPECT_EQ(Field(tick, "escalations"), 1) << tick;
  EXPECT_EQ(Mw("fslock:status a.txt"), "OK: a.txt  LOCKED by eps-s1");
  EXPECT_TRUE(Contains(Mw("memory.memos x, tasks/eps, task/eps-1/leaf1"), "token=eps-s1"));
}

TEST_F(Crews, RenameMovesTheCrewAndTheRoutesRefuseWhatTheyMust) {
  ASSERT_EQ(Post("/team/spawn?crew=zeta&plan=h1:haiku").status, "200 OK");
  ASSERT_TRUE(Eventually([&] { return BridgesOf("zeta-h1").size() == 1; }, seconds(15)));
  const std::string marker = MarkerOf("zeta-h1");
  ASSERT_TRUE(Contains(Mw("task.create zeta, Ship the release"), "zeta-1"));
  EXPECT_EQ(Post("/team/rename?crew=zeta&name=theta").body,
            "{\"ok\":true,\"crew\":\"theta\",\"was\":\"zeta\",\"tab\":true}");
  EXPECT_TRUE(Contains(Get("/team/state?crew=theta").body, "\"spawn-state\":\"up\""));
  EXPECT_TRUE(Contains(Get("/team/state?crew=zeta").body, "\"spawn-state\":\"none\""));
  // The crew's tasks went with it, and the tick drives them under the new
  // name: its intake note reaches the renamed crew's seat (which keeps the
  // name it was started with).
  EXPECT_TRUE(Contains(Mw("memory.memos x, tasks/theta, task/zeta-1"), "state=intake"));
  EXPECT_FALSE(Contains(Mw("memory.browse x, tasks/zeta"), "task/zeta-1"));
  Post("/tick/run");
  const std::string dmLog = testing_proc::ReadAll(resident_->conf() + "/.Marrowin/chatlogs/_dm.log");
  EXPECT_TRUE(Contains(dmLog, "intake: task zeta-1 is un-decomposed")) << dmLog;
  EXPECT_TRUE(Contains(dmLog, "\"to\":\"zeta-h1\"")) << dmLog;
  // A crew with a state file and no channel yet.
  ASSERT_EQ(Post("/team/despawn?crew=iota&mode=drain").status, "200 OK");

  const std::string plan1000 = [] {
    std::string plan;
    for (int i = 0; i < 1000; ++i) plan += (i ? ",s" : "s") + std::to_string(i) + ":haiku";
    return plan;
  }();
  struct Case {
    const char* method;
    std::string target;
    const char* status;
    std::string body;
  };
  const std::string required = "crew required (", bad = "bad crew name '";
  const Case cases[] = {
      {"POST", "/team/spawn", "400 Bad Request", required},
      {"POST", "/team/spawn?crew=Alpha", "400 Bad Request", bad + "Alpha'"},
      {"POST", "/team/spawn?crew=server", "400 Bad Request", "crew name 'server' is reserved"},
      {"POST", "/team/spawn?crew=a%01b", "400 Bad Request", "crew name"},
      {"POST", "/team/spawn?crew=a%0Ab", "400 Bad Request", "crew name"},
      {"POST", "/team/spawn?crew=..%2Fetc", "400 Bad Request", bad + "../etc'"},
      {"POST", "/team/spawn?crew=" + std::string(255, 'a'), "400 Bad Request", bad},
      {"POST", "/team/spawn?crew=kappa&plan=" + plan1000, "400 Bad Request", "plan too large (max 32 seats)"},
      {"POST", "/team/spawn?crew=kappa&plan=h1", "400 Bad Request", "malformed"},
      {"POST", "/team/spawn?crew=" + std::string(36, 'k') + "&plan=abcde:haiku", "400 Bad Request", "malformed"},
      {"POST", "/team/despawn?crew=theta&mode=later", "400 Bad Request", "mode must be 'drain', 'recall', or 'stasis'"},
      {"GET", "/team/state?crew=%2E%2E", "400 Bad Request", bad + "..'"},
      {"POST", "/team/rename?crew=theta", "400 Bad Request", required},
      {"POST", "/team/rename?crew=theta&name=Up", "400 Bad Request", bad + "Up'"},
      {"POST", "/team/rename?crew=nochannel&name=lambda", "404 Not Found", "no channel 'nochannel'"},
      {"POST", "/team/rename?crew=theta&name=general", "409 Conflict", "channel 'general' already exists"},
      {"POST", "/team/rename?crew=theta&name=iota", "409 Conflict", "crew 'iota' already has a state file"},
  };
  for (const Case& c : cases) {
    const testing_server::Answer answer = testing_server::Request(resident_->port(), c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_TRUE(Contains(answer.body, c.body)) << c.target << " " << answer.body;
  }
  EXPECT_TRUE(Contains(Get("/team/state?crew=kappa").body, "\"spawn-state\":\"none\""));  // nothing spawned

  // Outside loopback and from a foreign page: refused, nothing done.
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/team/spawn?crew=mu"},   {"POST", "/team/despawn?crew=theta&mode=recall"},
      {"POST", "/team/rename?crew=theta&name=nu"}, {"GET", "/team/state?crew=theta"},
      {"POST", "/tick/run"},             {"GET", "/task_step/backfill"},
  };
  for (const auto& [method, target] : routes) {
    EXPECT_EQ(testing_server::Request(resident_->port(), method, target, "", "", "127.0.0.2").status, "403 Forbidden")
        << target;
    EXPECT_EQ(
        testing_server::Request(resident_->port(), method, target, "Origin: http://evil.example\r\n").status,
        "403 Forbidden")
        << target;
  }
  EXPECT_EQ(BridgesOf("zeta-h1").size(), 1u);

  // Ticks asked for at once run one after another, each numbered once.
  std::vector<std::future<long>> ticks;
  for (int i = 0; i < 4; ++i)
    ticks.push_back(std::async(std::launch::async, [&] { return Field(Post("/tick/run").body, "tick"); }));
  std::set<long> numbers;
  for (auto& tick : ticks) numbers.insert(tick.get());
  EXPECT_EQ(numbers.size(), 4u);
  EXPECT_EQ(*numbers.rbegin() - *numbers.begin(), 3);

  // The renamed crew's seat is still its own: recalling the new name ends
  // it, and names it alone (the crew never had another seat).
  const testing_server::Answer recalled = Post("/team/despawn?crew=theta&mode=recall");
  EXPECT_EQ(recalled.status, "200 OK");
  EXPECT_TRUE(Contains(recalled.body, "\"seats\":[{\"name\":\"zeta-h1\",\"retired\":true}]}")) << recalled.body;
  EXPECT_TRUE(Eventually([&] { return MarkedWith(marker).empty(); }, seconds(15)));
}

// A crew name follows one rule on every door that takes one: the task
// verbs refuse what the team routes refuse, with the same reason, and a
// reserved word is named as such, not as a missing crew.
TEST_F(Crews, EveryDoorTakesACrewNameByOneRule) {
  const std::string rule = " (a-z, 0-9, '_' and '-', at most 40 bytes)";
  const std::string longName(41, 'k');
  const struct {
    std::string name;
    std::string reason;
  } names[] = {
      {"-rf", "the crew name '-rf' may not begin with '-' (the agent program would read it as an option)"},
      {"Alpha", "bad crew name 'Alpha'" + rule},
      {longName, "bad crew name '" + longName + "'" + rule},
      {"server", "crew name 'server' is reserved (the system speaks as it)"},
      {"operator", "crew name 'operator' is reserved (the system speaks as it)"},
  };
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    const std::pair<const char*, std::string> routes[] = {
        {"POST", "/team/spawn?crew=" + n.name},
        {"POST", "/team/despawn?crew=" + n.name + "&mode=recall"},
        {"GET", "/team/state?crew=" + n.name},
        {"POST", "/team/rename?crew=" + n.name + "&name=fresh"},
        {"POST", "/team/rename?crew=fresh&name=" + n.name},
    };
    for (const auto& [method, target] : routes) {
      const testing_server::Answer answer = testing_server::Request(resident_->port(), method, target);
      EXPECT_EQ(answer.status, "400 Bad Request") << target;
      EXPECT_TRUE(Contains(answer.body, n.reason)) << target << " " << answer.body;
    }
    const std::string lines[] = {
        "task.create " + n.name + ", Ship the release",
        "task.leaf " + n.name + ", x-1, B, {5}, none, none, Cut the branch",
        "task.state " + n.name + ", x-1, accepted, system",
        "task.archive " + n.name + ", x-1, canceled",
    };
    for (const std::string& line : lines) EXPECT_EQ(Mw(line), "ERROR: " + n.reason) << line;
  }
  // Nothing was made for a refused name.
  EXPECT_FALSE(Contains(Mw("memory.contexts x"), "tasks/-rf")) << Mw("memory.contexts x");
}

}  // namespace
