// The workforce through the real mw: a resident with its own data root on a
// free port, the built bridge and claude_code adapter, and the stand-in
// "claude" (stand_in_claude.h) first on PATH. A chat
// client talks to the spawned bot; despawn, the resident's stop and its
// sudden death leave no process behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../cli/mw_process.h"
#include "../platform/process_scan.h"
#include "../server/test_server.h"
#include "../server/ws_client.h"
#include "stand_in_claude.h"
#include "platform/net.h"
#include "platform/worker.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_proc::Eventually;

bool ReplyContains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::uint16_t TestPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

using stand_in::ChatClientSocket;

class Workforce : public ::testing::Test {
 protected:
  Workforce() {
    const std::string bin = tmp_ / "bin";
    stand_in::Install(bin);
    const char* path = getenv("PATH");
    // Set before the world copies the environment.
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    world_ = std::make_unique<testing_mw::MwWorld>();
    world_->AddEnvironment("STANDIN_DIR=" + tmp_.path());
  }
  ~Workforce() override {
    if (pid_ > 0) {
      testing_mw::StopResident(port_, world_->conf());
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Boot() {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_->Start(world_->Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port_) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(milliseconds(50));
  }

  testing_server::Answer Get(const std::string& target, const std::string& headers = "") {
    return testing_server::Request(port_, "GET", target, headers);
  }
  testing_server::Answer Post(const std::string& target, const std::string& body = "") {
    return testing_server::Request(port_, "POST", target, "", body);
  }

  std::string Marker() const { return std::string(platform::kWorkerMarker) + "=" + std::to_string(pid_) + ":"; }
  bool NothingOfOursRuns() const {
    return testing_proc::MarkedProcesses(Marker()).empty() && testing_proc::ZombieChildrenOf(pid_).empty();
  }
  // What the workers wrote and the direct-message log, for a failure's
  // message.
  std::string WorkerLogs() const {
    std::string all;
    const std::string marrowin = world_->conf() + "/.Marrowin";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(marrowin, ignored)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && (entry.path().extension() == ".log" || entry.path().extension() == ".jsonl"))
        all += "--- " + entry.path().string() + "\n" + testing_proc::ReadAll(entry.path());
    }
    return all;
  }
  // The stand-in's record files whose name starts with the prefix.
  std::string StandInRecord(const std::string& prefix) const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_.path()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) all += testing_proc::ReadAll(entry.path());
    return all;
  }

  testing_files::TempFolder tmp_;
  std::unique_ptr<testing_mw::MwWorld> world_;
  std::uint16_t port_ = TestPort();
  pid_t pid_ = -1;
};

int BridgePid(const std::string& spawnAnswer) {
  const size_t at = spawnAnswer.find("(pid ");
  return at == std::string::npos ? 0 : std::atoi(spawnAnswer.c_str() + at + 5);
}

TEST_F(Workforce, ADockedBotJoinsAnswersADirectMessageAndEndsWithNothingLeft) {
  Boot();
  ASSERT_EQ(Get("/adapters/list").body.find("{\"ok\":true,\"adapters\":[{\"type\":\"claude_code\""), 0u);
  EXPECT_TRUE(ReplyContains(Get("/adapters/schema?type=claude_code").body, "\"fields\":[{\"key\":\"exec\""));
  EXPECT_EQ(Get("/adapters/schema?type=nope").status, "404 Not Found");
  const std::pair<std::string, std::string> docks[] = {
      {"/adapters/dock?name=s1", "400 Bad Request"},                // no type
      {"/adapters/dock?type=ghost&name=s1", "400 Bad Request"},     // no such adapter
      {"/adapters/dock?type=claude_code&name=a.b", "400 Bad Request"},
      {"/adapters/dock?type=claude_code&name=server", "400 Bad Request"},  // reserved
      {"/adapters/dock?type=claude_code&name=" + std::string(41, 'x'), "400 Bad Request"},
  };
  for (const auto& [target, status] : docks) EXPECT_EQ(Post(target, "exec=--verbose").status, status) << target;
  // A secret among the exec words would stand in the agent program's argv,
  // which every user can read: refused, with the way that works.
  const testing_server::Answer secretExec = Post("/adapters/dock?type=claude_code&name=s0", "exec=--model opus --api-key SEKRET");
  EXPECT_EQ(secretExec.status, "400 Bad Request");
  EXPECT_TRUE(ReplyContains(secretExec.body, "exec option '--api-key' carries a secret")) << secretExec.body;
  EXPECT_FALSE(ReplyContains(secretExec.body, "SEKRET"));
  EXPECT_FALSE(std::filesystem::exists(world_->conf() + "/.Marrowin/bots/s0"));
  EXPECT_EQ(Post("/adapters/dock?type=claude_code&name=s1", "exec=--model opus|api_token=SEKRET|channel=dev").status,
            "200 OK");
  EXPECT_EQ(Post("/adapters/dock?type=claude_code&name=s1", "exec=--verbose").status, "409 Conflict");
  const std::string cfg = world_->conf() + "/.Marrowin/bots/s1/adapter.cfg";
  EXPECT_EQ(testing_proc::ReadAll(cfg),
            "# staged by /adapters/dock (config collector) \xe2\x80\x94 bring it up from the Bots pane\n"
            "adapter=claude_code\nchannel=general\napi_token=SEKRET\nexec=--model opus\n");
  struct stat info {};
  stat(cfg.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The bots pane sees the settings masked; what it writes back masked
  // keeps the secret.
  const testing_server::Answer shown = Get("/bots/file?name=s1&path=adapter.cfg");
  EXPECT_TRUE(ReplyContains(shown.body, "api_token=***")) << shown.body;
  EXPECT_FALSE(ReplyContains(shown.body, "SEKRET"));
  const std::string masked =
      "# edited in the pane\nadapter=claude_code\nchannel=general\napi_token=***\nexec=--model opus\n";
  EXPECT_EQ(Post("/bots/file?name=s1&path=adapter.cfg", masked).status, "200 OK");
  EXPECT_EQ(testing_proc::ReadAll(cfg),
            "# edited in the pane\nadapter=claude_code\nchannel=general\napi_token=SEKRET\nexec=--model opus\n");

  // Settings added by hand: of all of them, only the agent program's own
  // credential variable reaches its environment.
  std::ofstream(cfg, std::ios::app) << "GIT_ASKPASS=" << (tmp_ / "askpass") << "\nANTHROPIC_API_KEY=SEKRET\n";

  ChatClientSocket alice(port_);
  alice.Send("join\nalice\ngeneral\n");
  ASSERT_NE(alice.WaitFor("\"type\":\"joined\""), "");
  const testing_server::Answer spawned = Post("/bots/spawn?name=s1");
  EXPECT_EQ(spawned.status, "200 OK") << spawned.body;
  EXPECT_TRUE(ReplyContains(spawned.body, "api_token=***")) << spawned.body;
  EXPECT_FALSE(ReplyContains(spawned.body, "SEKRET"));
  const int bridge = BridgePid(spawned.body);
  ASSERT_GT(bridge, 0);
  EXPECT_NE(alice.WaitFor("spawning worker 's1' (pid " + std::to_string(bridge) + ")"), "");

  testing_proc::ProcInfo info2;
  ASSERT_TRUE(testing_proc::ReadInfo(bridge, info2));
  EXPECT_EQ(info2.pgrp, bridge);
  EXPECT_EQ(info2.session, bridge);
  EXPECT_FALSE(ReplyContains(testing_proc::CommandLineOf(bridge), "SEKRET"));
  ASSERT_NE(alice.WaitFor("remote botnode 's1' registered"), "");
  // Nothing of the resident's but the three standard descriptors; the
  // bridge's own sockets came later (looked at once it has registered).
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(bridge) + "/fd/0"), "/dev/null");
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(bridge) + "/fd")) {
    std::error_code gone;
    const std::string target = std::filesystem::read_symlink(fd.path(), gone).string();
    const int number = std::atoi(fd.path().filename().c_str());
    if (number > 2 && !gone) {
      EXPECT_TRUE(target.rfind("socket:", 0) == 0 || target.rfind("anon_inode:", 0) == 0) << target;
    }
  }

  alice.Send("dm\ns1\nhello s1, what is 2+2?");
  const std::string answer = alice.WaitFor("stand-in says");
  EXPECT_TRUE(ReplyContains(answer, "\"from\":\"s1\",\"to\":\"alice\",\"text\":\"stand-in says: hello s1, what is 2+2?\""))
      << answer;
  EXPECT_TRUE(ReplyContains(StandInRecord("argv."), "-p\nhello s1, what is 2+2?\n--model\nopus\n"));
  const std::string environment = StandInRecord("env.");
  EXPECT_TRUE(ReplyContains(environment, "ANTHROPIC_API_KEY=SEKRET\n")) << environment;
  EXPECT_FALSE(ReplyContains(environment, "api_token=")) << environment;
  EXPECT_FALSE(ReplyContains(environment, "GIT_ASKPASS=")) << environment;
  for (const testing_proc::ProcInfo& process : testing_proc::AllProcesses())
    EXPECT_FALSE(ReplyContains(testing_proc::CommandLineOf(process.pid), "SEKRET")) << process.pid;
  // A secret exec option planted by hand is refused at the spawn.
  std::filesystem::create_directories(world_->conf() + "/.Marrowin/bots/s9");
  std::ofstream(world_->conf() + "/.Marrowin/bots/s9/adapter.cfg")
      << "adapter=claude_code\nexec=--model opus --token SEKRET\n";
  const testing_server::Answer planted = Post("/bots/spawn?name=s9");
  EXPECT_EQ(planted.status, "400 Bad Request");
  EXPECT_TRUE(ReplyContains(planted.body, "exec option '--token' carries a secret")) << planted.body;

  EXPECT_EQ(Post("/bots/despawn?name=s1").body, "{\"ok\":true,\"despawned\":\"s1\"}");
  EXPECT_TRUE(Eventually([&] { return NothingOfOursRuns(); }, seconds(8)));
  EXPECT_TRUE(Eventually([&] { return testing_proc::GroupMembers(bridge).empty(); }, seconds(60)));
}

// Words a dock, an adapter setting, a plan or a route splices into an
// agent's command line carry only the options the agent program may be
// handed, and names and models never begin with "-": each is refused naming
// the option or the slot, and nothing starts or stays.
TEST_F(Workforce, NoDockPlanOrNameHandsTheAgentAnOption) {
  Boot();
  struct Refused {
    std::string target, body, error;
  };
  const Refused rows[] = {
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model haiku --dangerously-skip-permissions",
       "option --dangerously-skip-permissions is not allowed for the agent program"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model haiku \"--Permission-Mode=bypassPermissions\"",
       "option --Permission-Mode is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--allowed-tools Bash", "option --allowed-tools is not allowed"},
      // A quoted run the bridge splits at its blanks all the same.
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model \"haiku --mcp-config=x.json \"", "option --mcp-config is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model --add-dir", "the model '--add-dir' may not begin with '-'"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model -x", "the model '-x' may not begin with '-'"},
      // Options that reach past the prompt: a log written anywhere, agents
      // with a permission mode of their own, a session resumed or driven
      // from elsewhere, files read in.
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model haiku --debug-file /tmp/anywhere.log",
       "option --debug-file is not allowed for the agent program: a dock, adapter setting or plan passes only "
       "--model WORD, --verbose"},
      {"/adapters/dock?type=claude_code&name=d1",
       "exec=--agents '{\"x\":{\"permissionMode\":\"bypassPermissions\"}}' --agent x", "option --agents is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--remote-control", "option --remote-control is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--bg", "option --bg is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--chrome", "option --chrome is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--file x:/etc/passwd", "option --file is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--resume", "option --resume is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--verbose=1", "option --verbose=1 is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model haiku update", "the word 'update' is not allowed"},
      {"/adapters/dock?type=claude_code&name=d1", "exec=--model", "a word is missing after '--model'"},
      {"/adapters/dock?type=claude_code&name=d1", "model=--dangerously-skip-permissions",
       "the model '--dangerously-skip-permissions' may not begin with '-'"},
      {"/bots/spawn?adapter=claude_code&name=d1", "model=-x", "the model '-x' may not begin with '-'"},
      {"/bots/spawn?adapter=claude_code&name=d1", "exec=--model haiku --resume", "option --resume is not allowed"},
      {"/adapters/dock?type=claude_code&name=-rf", "exec=--model haiku", "the seat name '-rf' may not begin"},
      {"/team/spawn?crew=c1&plan=f1:--dangerously-skip-permissions", "",
       "the plan role '--dangerously-skip-permissions' may not begin with '-'"},
      {"/team/spawn?crew=c1&plan=-f1:haiku", "", "the plan seat '-f1' may not begin"},
      {"/team/spawn?crew=-rf", "", "the crew name '-rf' may not begin"},
      {"/team/spawn?crew=--x&plan=h1:haiku", "", "the crew name '--x' may not begin"},
      {"/team/rename?crew=c1&name=-rf", "", "the crew name '-rf' may not begin"},
      {"/meistro/new?name=-rf", "", "the meistro name '-rf' may not begin"},
      {"/bots/spawn?name=-rf", "", "the bot name '-rf' may not begin"},
  };
  for (const Refused& row : rows) {
    const testing_server::Answer answer = Post(row.target, row.body);
    EXPECT_TRUE(ReplyContains(answer.body, row.error)) << row.target << " " << answer.status << " " << answer.body;
    EXPECT_NE(answer.status.rfind("200", 0), 0u) << row.target << " " << answer.body;
  }
  const std::string bots = world_->conf() + "/.Marrowin/bots";
  for (const char* name : {"d1", "-rf", "c1-f1", "c1--f1", "--x-h1"})
    EXPECT_FALSE(std::filesystem::exists(bots + "/" + name)) << name;
  EXPECT_FALSE(ReplyContains(Get("/meistro/list").body, "-rf"));

  // A flag written into adapter.cfg by hand never reaches a launch either.
  ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=d2", "exec=--model haiku").status, "200 OK");
  {
    std::ofstream cfg(bots + "/d2/adapter.cfg", std::ios::app);
    cfg << "exec=--model haiku --settings=/tmp/x.json\n";
  }
  EXPECT_TRUE(ReplyContains(Post("/bots/spawn?name=d2").body, "ERROR: option --settings is not allowed"));
  ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=d3", "exec=--verbose").status, "200 OK");
  std::ofstream(bots + "/d3/adapter.cfg", std::ios::app) << "model=--dangerously-skip-permissions\n";
  EXPECT_TRUE(ReplyContains(Post("/bots/spawn?name=d3").body, "ERROR: the model '--dangerously-skip-permissions' may not"));
  // A crew's model from the workspace settings is a spliced word as well.
  std::ofstream(world_->conf() + "/.Marrowin/Marrowin.cfg") << "factory.model.c2.haiku=--resume\n";
  EXPECT_TRUE(ReplyContains(Post("/team/spawn?crew=c2&plan=h1:haiku").body, "the model '--resume' may not begin with '-'"));
  // A meistro's crew member is a bot name.
  ASSERT_EQ(Post("/meistro/new?name=m1").status, "200 OK");
  EXPECT_EQ(Post("/meistro/crew?name=m1&role=reviewer&bot=-rf").status, "400 Bad Request");
  EXPECT_TRUE(NothingOfOursRuns());

  // A plain model and plan still start their agents.
  EXPECT_TRUE(ReplyContains(Post("/team/spawn?crew=c1&plan=h1:haiku").body, "OK: spawned worker 'c1-h1'"));
}

TEST_F(Workforce, StoppingTheResidentEndsEveryWorkerAndItsStrays) {
  Boot();
  ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=s1", "exec=--model haiku").status, "200 OK");
  ChatClientSocket bob(port_);
  bob.Send("join\nbob\ngeneral\n");
  std::vector<int> bridges;
  for (int i = 0; i < 3; ++i) bridges.push_back(BridgePid(Post("/bots/spawn?name=s1").body));
  // The bridges register in whatever order they start.
  ASSERT_TRUE(bob.WaitForAll({"remote botnode 's1' registered", "remote botnode 's1-2' registered",
                              "remote botnode 's1-3' registered"}));
  // A quiet chat longer than any connect time-out keeps every bridge on
  // its first connection: one that dropped would miss what is sent to it.
  std::this_thread::sleep_for(seconds(4));
  bob.Send("dm\ns1-2\nleave something behind, s1-2");
  ASSERT_NE(bob.WaitFor("stand-in says"), "") << WorkerLogs();
  EXPECT_FALSE(ReplyContains(testing_proc::ReadAll(world_->conf() + "/.Marrowin/chatlogs/general.log"), "\"leave\""))
      << WorkerLogs();
  EXPECT_GE(testing_proc::MarkedProcesses(Marker()).size(), 5u);  // three bridges, two leftovers
  const std::string marker = Marker();
  ASSERT_TRUE(testing_mw::StopResident(port_, world_->conf()));
  int status = 0;
  ASSERT_EQ(waitpid(pid_, &status, 0), pid_);
  pid_ = -1;
  EXPECT_TRUE(Eventually([&] { return testing_proc::MarkedProcesses(marker).empty(); }, seconds(5)));
  for (int bridge : bridges)
    EXPECT_TRUE(Eventually([&] { return testing_proc::GroupMembers(bridge).empty(); }, seconds(60))) << bridge;
}

TEST_F(Workforce, BridgesEndWhenTheirResidentDiesSuddenly) {
  Boot();
  ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=orphan", "exec=--verbose").status, "200 OK");
  const std::string marker = Marker();
  const int bridge = BridgePid(Post("/bots/spawn?name=orphan").body);
  ASSERT_GT(bridge, 0);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  // The resident's guard ends them (the bridge alone would notice only
  // after its ten seconds without a resident).
  EXPECT_TRUE(Eventually([&] { return testing_proc::MarkedProcesses(marker).empty(); }, seconds(5)));
}

TEST_F(Workforce, RoutesVerbsAndTheBrowserRule) {
  Boot();
  const std::string conf = world_->conf();
  EXPECT_EQ(Post("/bots/create?name=Nova").body, "{\"ok\":true,\"name\":\"Nova\"}");
  EXPECT_EQ(Post("/bots/create?name=Nova").status, "409 Conflict");
  EXPECT_EQ(Post("/bots/create?name=console").status, "400 Bad Request");
  for (const char* body : {"one", "two", "three"}) EXPECT_EQ(Post("/bots/file?name=Nova&path=notes/n.md", body).status,
                                                             "200 OK");
  EXPECT_TRUE(ReplyContains(Get("/bots/file?name=Nova&path=notes/n.md&version=1").body, "\"content\":\"one\""));
  EXPECT_TRUE(ReplyContains(Get("/bots/files?name=Nova").body, "{\"path\":\"notes/n.md\",\"size\":5,\"versions\":2}"));
  EXPECT_EQ(Get("/bots/memory?name=Nova&context=a,%20b&arg=x").status, "400 Bad Request");
  EXPECT_EQ(Get("/bots/memory?name=Nova&context=proj&arg=%7Bx%7D").status, "400 Bad Request");
  EXPECT_TRUE(ReplyContains(Get("/bots/memories?name=Nova&context=proj").body, "\"cmd\":\"memory.browse Nova, proj\""));
  const std::string spawn = Post("/bots/spawn?name=Nova").body;
  EXPECT_TRUE(ReplyContains(spawn, "\"ok\":false,\"message\":\"ERROR: no spawn command")) << spawn;
  EXPECT_EQ(Post("/bots/spawn?name=operator").status, "400 Bad Request");
  EXPECT_EQ(Post("/workstyle?mode=b&names=Pal").body, "{\"ok\":true}");
  EXPECT_TRUE(ReplyContains(Get("/workstyle").body, "\"done\":true,\"mode\":\"b\",\"names\":\"Pal\""));
  // Private lists answer neither another site's page nor a rebinding host.
  for (const char* target : {"/bots/list", "/bots/files?name=Nova", "/bots/contexts?name=Nova", "/workstyle"}) {
    EXPECT_EQ(Get(target, "Origin: http://evil.example\r\n").status, "403 Forbidden") << target;
    EXPECT_EQ(Get(target).status, "200 OK") << target;
  }
  EXPECT_EQ(Get("/adapters/list", "Origin: http://evil.example\r\n").status, "200 OK");
  EXPECT_TRUE(ReplyContains(Get("/bots/list").body, "{\"name\":\"Nova\",\"online\":false,\"seeded\":true}"));

  testing_mw::MwRun added = world_->Run(port_, {"bots.workers.add(Scout)"});
  EXPECT_TRUE(ReplyContains(added.out, "OK: worker 'scout' added to bot.cfg")) << added.out << added.err;
  EXPECT_EQ(testing_proc::ReadAll(conf + "/.Marrowin/config/bot.cfg"), "scout\n");
  EXPECT_TRUE(std::filesystem::is_directory(conf + "/.Marrowin/bots/scout/turns"));
  EXPECT_TRUE(ReplyContains(world_->Run(port_, {"bots.spawn()"}).err, "ERROR: no spawn command"));
  testing_mw::MwRun local = world_->Run(0, {"bots.spawn()"});
  EXPECT_TRUE(ReplyContains(local.err, "ERROR: a worker needs the resident")) << local.out << local.err;
  EXPECT_EQ(local.exitCode, 1);
}

}  // namespace

namespace {

// A folder or file planted where the resident must make something.
void Plant(const std::string& path, bool folder) {
  if (folder)
    std::filesystem::create_directories(path);
  else
    std::ofstream(path) << "in the way\n";
}

TEST_F(Workforce, FailuresToMakeAHomeOrWriteTheWorkstyleAnswer500AndCountOnlyWhatWorked) {
  Boot();
  const std::string marrowin = world_->conf() + "/.Marrowin", bots = marrowin + "/bots";
  // workstyle.cfg cannot replace a folder at its name.
  Plant(marrowin + "/workstyle.cfg", true);
  const testing_server::Answer refused = Post("/workstyle?mode=a&names=pal");
  EXPECT_EQ(refused.status, "500 Internal Server Error") << refused.body;
  EXPECT_TRUE(ReplyContains(refused.body, "could not write workstyle.cfg"));
  std::filesystem::remove(marrowin + "/workstyle.cfg");

  // Provisioning: a file where one home goes, a link to a folder elsewhere
  // where another goes; neither is counted, nothing lands behind the link.
  const std::string elsewhere = tmp_ / "elsewhere";
  Plant(elsewhere, true);
  Plant(bots, true);
  Plant(bots + "/blocked", false);
  std::filesystem::create_directory_symlink(elsewhere, bots + "/linked");
  const testing_server::Answer provisioned =
      Post("/workstyle?mode=provision&bots=good%7Ckind,blocked,linked%7Csly,also");
  EXPECT_EQ(provisioned.status, "200 OK");
  EXPECT_EQ(provisioned.body, "{\"ok\":true,\"provisioned\":2,\"failed\":[\"blocked\",\"linked\"]}");
  EXPECT_TRUE(ReplyContains(testing_proc::ReadAll(bots + "/good/.bot_wad.md"), "PERSONALITY: kind\n"));
  EXPECT_TRUE(std::filesystem::is_regular_file(bots + "/also/.bot_wad.md"));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  EXPECT_EQ(testing_proc::ReadAll(bots + "/blocked"), "in the way\n");

  // /bots/create: the bots folder itself is a file, so no home can be made.
  std::filesystem::rename(bots, marrowin + "/bots.away");
  Plant(bots, false);
  const testing_server::Answer created = Post("/bots/create?name=nova");
  EXPECT_EQ(created.status, "500 Internal Server Error") << created.body;
  EXPECT_TRUE(ReplyContains(created.body, "could not create the bot's home"));
  std::filesystem::remove(bots);
  std::filesystem::rename(marrowin + "/bots.away", bots);
  EXPECT_EQ(Post("/bots/create?name=nova").status, "200 OK");
}

TEST_F(Workforce, ABridgeJoinsTheChannelItsAdapterCfgNamesAndAnswersThere) {
  Boot();
  ASSERT_EQ(Post("/adapters/dock?type=claude_code&name=s1", "exec=--model opus").status, "200 OK");
  // The dock stages "general"; the channel is the bot owner's edit.
  std::ofstream(world_->conf() + "/.Marrowin/bots/s1/adapter.cfg") << "adapter=claude_code\nchannel=dev\nexec=--verbose\n";
  ChatClientSocket carol(port_);
  carol.Send("join\ncarol\ndev\n");
  ASSERT_NE(carol.WaitFor("\"type\":\"joined\""), "");
  const testing_server::Answer spawned = Post("/bots/spawn?name=s1");
  ASSERT_EQ(spawned.status, "200 OK") << spawned.body;
  EXPECT_TRUE(ReplyContains(spawned.body, "--channel dev")) << spawned.body;
  EXPECT_NE(carol.WaitFor("s1 joined"), "");
  carol.Send("msg\ns1, what channel is this?");
  const std::string answer = carol.WaitFor("stand-in says");
  EXPECT_TRUE(ReplyContains(answer, "\"from\":\"s1\"")) << answer;
  EXPECT_TRUE(ReplyContains(answer, "stand-in says: ")) << answer;
  EXPECT_TRUE(ReplyContains(StandInRecord("argv."), "-p\n")) << StandInRecord("argv.");
  EXPECT_EQ(Post("/bots/despawn?name=s1").status, "200 OK");
  EXPECT_TRUE(Eventually([&] { return NothingOfOursRuns(); }, seconds(8)));
}

TEST_F(Workforce, HostileNamesLinksBodiesAndRacingSingletons) {
  Boot();
  const std::string bots = world_->conf() + "/.Marrowin/bots";
  const std::string longName(255, 'a');
  // Names no bot may have: every route refuses them before touching a file.
  for (const std::string& name : {longName, std::string("a%01b"), std::string("a%0Ab"), std::string("..")}) {
    EXPECT_EQ(Post("/bots/create?name=" + name).status, "400 Bad Request") << name.size();
    EXPECT_EQ(Post("/adapters/dock?type=claude_code&name=" + name, "exec=--verbose").status, "400 Bad Request");
    EXPECT_EQ(Post("/bots/spawn?adapter=claude_code&name=" + name).status, "400 Bad Request") << name.size();
    EXPECT_EQ(Post("/bots/file?name=" + name + "&path=a.md", "x").status, "400 Bad Request");
  }
  EXPECT_TRUE(testing_proc::MarkedProcesses(Marker()).empty());

  // A link planted at a bot home is no bot: nothing is written through it.
  const std::string elsewhere = tmp_ / "elsewhere";
  Plant(elsewhere, true);
  Plant(bots, true);
  std::filesystem::create_directory_symlink(elsewhere, bots + "/evil");
  EXPECT_EQ(Post("/bots/file?name=evil&path=a.md", "x").status, "400 Bad Request");
  EXPECT_EQ(Post("/bots/create?name=evil").status, "409 Conflict");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

  // A link planted at adapter.cfg is not read: no adapter, no worker.
  ASSERT_EQ(Post("/bots/create?name=hub").status, "200 OK");
  std::ofstream(elsewhere + "/adapter.cfg") << "adapter=claude_code\nexec=--verbose\n";
  std::filesystem::create_symlink(elsewhere + "/adapter.cfg", bots + "/hub/adapter.cfg");
  EXPECT_TRUE(ReplyContains(Post("/bots/spawn?name=hub").body, "ERROR: no spawn command"));

  // A body past the resident's limit is refused whole (the connection
  // closes unanswered) and the file keeps its text.
  ASSERT_EQ(Post("/bots/file?name=hub&path=big.md", "small").status, "200 OK");
  EXPECT_NE(Post("/bots/file?name=hub&path=big.md", std::string(33u << 20, 'x')).status, "200 OK");
  EXPECT_EQ(testing_proc::ReadAll(bots + "/hub/big.md"), "small");

  // Two spawns of a singleton at once: one worker, one refusal.
  std::filesystem::create_directory(bots + "/solo");
  std::ofstream(bots + "/solo/adapter.cfg") << "adapter=claude_code\nsingleton=1\nexec=--verbose\n";
  std::string first, second;
  std::thread racer([&] { first = Post("/bots/spawn?name=solo").body; });
  second = Post("/bots/spawn?name=solo").body;
  racer.join();
  EXPECT_NE(ReplyContains(first, "\"ok\":true"), ReplyContains(second, "\"ok\":true")) << first << "\n" << second;
  EXPECT_TRUE(ReplyContains(first + second, "is a singleton and already live"));
  EXPECT_EQ(testing_proc::MarkedProcesses(Marker()).size(), 1u);
  EXPECT_EQ(Post("/bots/despawn?name=solo").status, "200 OK");
  EXPECT_TRUE(Eventually([&] { return NothingOfOursRuns(); }, seconds(8)));
}

}  // namespace
