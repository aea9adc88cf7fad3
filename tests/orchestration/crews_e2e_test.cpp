// Crews through the real mw: a resident on a free port with its own data
// root, the built bridge and claude_code adapter, and the stand-in "claude"
// (tests/bots/stand_in_claude.h) first on PATH, answering by prompt. Only
// POST /tick/run and the seats' answers move the crew's task; a seat killed
// is back at the next tick; a recall leaves no process of the crew. A
// spawn whose agent program cannot start is refused before any seat.
#include <unistd.h>

#include "crew_resident.h"

namespace {

using std::chrono::seconds;
using stand_in::ChatClientSocket;
using stand_in::Contains;
using testing_proc::Eventually;
using crew_test::Crews;

TEST_F(Crews, ASpawnedCrewWorksItsTaskByTheTickAndLeavesNothingWhenRecalled) {
  ASSERT_TRUE(resident_->Healthy());
  ChatClientSocket watcher(resident_->port());
  watcher.Send("join\nwatcher\nalpha-tab\n");
  ASSERT_NE(watcher.WaitFor("\"type\":\"joined\""), "");

  const testing_server::Answer spawned = Post("/team/spawn?crew=alpha&plan=f1:fable,o1:opus,s1:sonnet,h1:haiku,h2:haiku");
  ASSERT_EQ(spawned.status, "200 OK") << spawned.body;
  EXPECT_EQ(spawned.body.rfind("{\"ok\":true,\"crew\":\"alpha\",\"seats\":[{\"name\":\"alpha-f1\",\"result\":\"OK: "
                               "spawned worker 'alpha-f1' (pid ",
                               0),
            0u)
      << spawned.body;
  // The lead seat reads the tab channel.
  EXPECT_NE(watcher.WaitFor("alpha-f1"), "");
  for (const char* seat : {"alpha-f1", "alpha-o1", "alpha-s1", "alpha-h1", "alpha-h2"}) {
    ASSERT_TRUE(Eventually([&] { return BridgesOf(seat).size() == 1; }, seconds(15))) << seat;
    testing_proc::ProcInfo info;
    ASSERT_TRUE(testing_proc::ReadInfo(BridgesOf(seat)[0], info));
    EXPECT_EQ(info.pgrp, BridgesOf(seat)[0]) << seat;  // a group of its own
  }
  // The memos are seeded once: a second spawn (one more seat of the
  // plan's own) adds none.
  EXPECT_EQ(Post("/team/spawn?crew=alpha&plan=x9:haiku").status, "200 OK");
  EXPECT_TRUE(Contains(Mw("memory.memos x, team-shared/alpha, charter"), "1 memo(s)"))
      << Mw("memory.memos x, team-shared/alpha, charter");
  EXPECT_TRUE(Contains(Mw("memory.memos x, alpha-o1, role"), "seat alpha-o1 \xe2\x80\x94 role opus"));
  EXPECT_EQ(Get("/team/state?crew=alpha").body.find("{\"ok\":true,\"crew\":\"alpha\",\"spawn-state\":\"up\",\"at\":"),
            0u);

  // The task, made by the person, its token handed to -f1. From here only
  // ticks and answers move it.
  ASSERT_TRUE(Contains(Mw("task.create alpha, Ship the release"), "alpha-1"));
  ASSERT_TRUE(Contains(Mw("task.token alpha, alpha-1, alpha-f1, system"), "OK"));
  ASSERT_TRUE(Contains(Mw("task.leaf alpha, alpha-1, B, {5}, none, none, Cut the branch"), "OK"));
  ASSERT_TRUE(Contains(Mw("task.assign alpha, alpha-1, 1, alpha-h1"), "OK"));
  ASSERT_TRUE(Contains(Mw("task.complete alpha, alpha-1, 1, alpha-h1, fail"), "OK"));
  Answers("intake: task alpha-1\t>task.state alpha, alpha-1, disseminating, alpha-f1\n"
          "TAKEOVER leaf=alpha-1/leaf1 \tTAKEOVER RESTART leaf=alpha-1/leaf1\n"
          "RESTART accepted\ton attempt 1\n");
  const testing_server::Answer tick = Post("/tick/run");
  EXPECT_EQ(tick.body, "{\"ok\":true,\"tick\":1,\"pings\":1,\"queries\":0,\"escalations\":1,\"teardowns\":0}");
  // B2 reached -f1, whose ">" answer ran as the seat.
  EXPECT_TRUE(Eventually([&] { return Contains(Memos("task/alpha-1"), "state=disseminating by=alpha-f1"); },
                         seconds(20)))
      << Memos("task/alpha-1");
  // The failed leaf went from -h1 to -s1 with its write-token; -s1's
  // RESTART, applied by the next tick, opens attempt 1.
  EXPECT_TRUE(Contains(Memos("task/alpha-1/leaf1"), "token=alpha-s1")) << Memos("task/alpha-1/leaf1");
  EXPECT_TRUE(Eventually(
      [&] {
        Post("/tick/run");
        return Contains(Mw("memory.browse x, tasks/alpha"), "task/alpha-1/leaf1/attempt1");
      },
      seconds(20)));
  EXPECT_TRUE(Contains(Memos("task/alpha-1/leaf1"), "abandoned=1 by=alpha-s1 superseded-by=attempt1"));
  EXPECT_TRUE(Contains(Get("/task_step/backfill").body,
                       "\"leafId\":\"alpha-1/leaf1\",\"step\":-1,\"seat\":\"alpha-s1\",\"phase\":\"escalate\""));
  // Each seat runs its model: -f1 was asked with "--model fable".
  EXPECT_TRUE(Contains(StandInArgv(), "--model\nfable\n")) << StandInArgv();

  // A seat killed outright is back at the next tick, under its name.
  const std::vector<int> before = BridgesOf("alpha-o1");
  ASSERT_EQ(before.size(), 1u);
  kill(before[0], SIGKILL);
  ASSERT_TRUE(Eventually([&] { return BridgesOf("alpha-o1").empty(); }, seconds(10)));
  Post("/tick/run");
  EXPECT_TRUE(Eventually([&] { return BridgesOf("alpha-o1").size() == 1; }, seconds(15)));
  // and is told so once it has joined: its answer is said in the channel.
  const std::string channelLog = resident_->conf() + "/.Marrowin/chatlogs/alpha.log";
  EXPECT_TRUE(Eventually(
      [&] {
        return Contains(testing_proc::ReadAll(channelLog),
                        "\"from\":\"alpha-o1\",\"text\":\"stand-in says: respawn: you were restarted");
      },
      seconds(45)))
      << testing_proc::ReadAll(channelLog);

  // The seats have said all they had to say in the channel: what comes
  // after the operator's question would answer it.
  EXPECT_TRUE(Eventually(
      [&] {
        const std::string log = testing_proc::ReadAll(channelLog);
        return Contains(log, "\"from\":\"alpha-s1\",\"text\":\"on attempt 1\"");
      },
      seconds(20)))
      << testing_proc::ReadAll(channelLog);

  // The operator's unanswered question goes to -h1 once.
  ChatClientSocket operatorClient(resident_->port(), testing_server::OwnPageHeaders(resident_->port()));
  operatorClient.Send("join\noperator\nalpha\n");
  ASSERT_NE(operatorClient.WaitFor("\"type\":\"joined\""), "");
  operatorClient.Send("msg\nwho has the build?");
  ASSERT_NE(operatorClient.WaitFor("who has the build?"), "");
  Post("/tick/run");
  const std::string dmLog = resident_->conf() + "/.Marrowin/chatlogs/_dm.log";
  const std::string pickup = "pickup: operator asked in #alpha and no one has answered";
  EXPECT_TRUE(Eventually([&] { return Contains(testing_proc::ReadAll(dmLog), pickup); }, seconds(10)));

  // Recall: every seat of the crew ends, the plan's own one too; nothing
  // of the crew is left running, no zombie.
  const testing_server::Answer recalled = Post("/team/despawn?crew=alpha&mode=recall");
  EXPECT_EQ(recalled.status, "200 OK");
  EXPECT_TRUE(Contains(recalled.body, "{\"name\":\"alpha-x9\",\"retired\":true}")) << recalled.body;
  for (const char* seat : {"alpha-f1", "alpha-o1", "alpha-s1", "alpha-h1", "alpha-h2", "alpha-x9"})
    EXPECT_TRUE(Eventually([&] { return BridgesOf(seat).empty(); }, seconds(10))) << seat;
  EXPECT_TRUE(Contains(Get("/team/state?crew=alpha").body, "\"spawn-state\":\"down\""));
  // Refused from a foreign page, changing nothing.
  EXPECT_EQ(Post("/team/spawn?crew=beta", "Origin: http://evil.example\r\n").status, "403 Forbidden");
  EXPECT_EQ(Get("/team/state?crew=beta").body,
            "{\"ok\":true,\"crew\":\"beta\",\"spawn-state\":\"none\",\"at\":0,\"resumable\":false}");
}

// Whether a "claude" other than the stand-in is on the PATH the resident
// got: then "missing" cannot be made here.
bool CrewsOtherClaudeOnPath(const std::string& standInBin) {
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  size_t start = 0;
  for (;;) {
    const size_t colon = path.find(':', start);
    const std::string entry = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!entry.empty() && entry != standInBin && access((entry + "/claude").c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

// A spawn whose agent program cannot start fails at once with the reason
// and starts nothing, at every door: the crew route (no seat, no state),
// the bot route with an adapter, and the bots verb on a docked bot's
// adapter.cfg (the front door exits 1). With the program back, the same
// spawns work.
TEST_F(Crews, ASpawnWhoseAgentProgramCannotStartFailsAtOnceWithTheReason) {
  ASSERT_TRUE(resident_->Healthy());
  const std::string bin = tmp_ / "bin", claude = bin + "/claude";
  if (CrewsOtherClaudeOnPath(bin)) GTEST_SKIP() << "another claude is on PATH";
  ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=worker").status, "200 OK");
  const std::string kRuns = "the claude_code adapter runs the program claude, but ";
  struct Row {
    const char* name;
    void (*make)(const std::string& claude);
    std::string reason;
  };
  const Row rows[] = {
      {"missing", [](const std::string& file) { std::filesystem::remove(file); }, "claude is not on PATH"},
      {"not executable", [](const std::string& file) { chmod(file.c_str(), 0644); },
       "claude is at " + claude + ", which is not an executable file"},
      {"a folder",
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       "claude is at " + claude + ", which is not an executable file"},
  };
  for (const Row& row : rows) {
    std::filesystem::remove_all(claude);
    stand_in::Install(bin);
    row.make(claude);
    const testing_server::Answer crew = Post("/team/spawn?crew=alpha&plan=h1:haiku,h2:haiku");
    EXPECT_EQ(crew.status, "400 Bad Request") << row.name;
    EXPECT_TRUE(Contains(crew.body, "no seat of crew 'alpha' started: alpha-h1, alpha-h2 cannot start: " + kRuns +
                                        row.reason))
        << row.name << ": " << crew.body;
    const testing_server::Answer bot = Post("/bots/spawn?name=w1&adapter=claude_code");
    EXPECT_EQ(bot.status, "400 Bad Request") << row.name;
    EXPECT_TRUE(Contains(bot.body, "ERROR: bot 'w1' cannot start: " + kRuns + row.reason)) << row.name << ": " << bot.body;
    const testing_mw::MwRun verb = resident_->world().Run(resident_->port(), {"bots.spawn()"});
    EXPECT_EQ(verb.exitCode, 1) << row.name;
    EXPECT_TRUE(Contains(verb.err, "ERROR: bot 'worker' cannot start: " + kRuns + row.reason))
        << row.name << ": " << verb.out << verb.err;
    EXPECT_TRUE(Contains(Get("/team/state?crew=alpha").body, "\"spawn-state\":\"none\"")) << row.name;
    for (const char* seat : {"alpha-h1", "alpha-h2", "w1", "worker"}) EXPECT_TRUE(BridgesOf(seat).empty()) << seat;
  }

  std::filesystem::remove_all(claude);
  stand_in::Install(bin);
  const testing_server::Answer crew = Post("/team/spawn?crew=alpha&plan=h1:haiku,h2:haiku");
  EXPECT_EQ(crew.status, "200 OK");
  EXPECT_EQ(crew.body.rfind("{\"ok\":true,\"crew\":\"alpha\",", 0), 0u) << crew.body;
  EXPECT_EQ(Post("/bots/spawn?name=w1&adapter=claude_code").status, "200 OK");
  EXPECT_EQ(resident_->world().Run(resident_->port(), {"bots.spawn()"}).exitCode, 0);
  for (const char* seat : {"alpha-h1", "alpha-h2", "w1", "worker"})
    EXPECT_TRUE(Eventually([&] { return BridgesOf(seat).size() == 1; }, seconds(15))) << seat;
  EXPECT_EQ(Post("/team/despawn?crew=alpha&mode=recall").status, "200 OK");
  for (const char* name : {"w1", "worker"}) EXPECT_EQ(Post(std::string("/bots/despawn?name=") + name).status, "200 OK");
  for (const char* seat : {"alpha-h1", "alpha-h2", "w1", "worker"})
    EXPECT_TRUE(Eventually([&] { return BridgesOf(seat).empty(); }, seconds(15))) << seat;
}

}  // namespace
