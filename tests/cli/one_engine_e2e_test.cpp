// One engine per data root, whatever road starts it: mw mcp never serves
// from a store of its own beside a port that another program or another
// data root's resident holds (every request but the handshake is answered
// with the reason), and no road builds a second engine on a data root that
// one holds. An agent's write from a folder no project holds is refused; a
// resident a client starts works in its data root and writes no report for
// duty anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../server/test_server.h"
#include "interactive_child.h"
#include "mw_process.h"
#include "port_squatter.h"

namespace {

using namespace testing_mw;

const char kInitialize[] =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

std::string ToolCall(int id, const std::string& tool, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":)" + arguments + "}}";
}

// The reply line of one id in what an MCP child printed; "" when none.
std::string ReplyOf(const std::string& out, int id) {
  const std::string mark = "\"id\":" + std::to_string(id) + ",";
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(mark) != std::string::npos) return line;
  return std::string();
}

// What holds the port the road is started with, and the data root.
enum class Holder {
  kStranger,      // a program that is no resident holds the port
  kOtherRoot,     // the resident of another data root holds the port
  kRootElsewhere, // the port is free; this data root's resident serves another port
  kFree,          // nothing holds either
};

const char* HolderName(Holder holder) {
  switch (holder) {
    case Holder::kStranger: return "port held by another program";
    case Holder::kOtherRoot: return "port held by another data root's resident";
    case Holder::kRootElsewhere: return "data root held by its resident on another port";
    case Holder::kFree: return "free";
  }
  return "";
}

// The situation of one row, set up and taken down around it.
class Situation {
 public:
  Situation(MwWorld& world, Holder holder)
      : port_(testing_server::FreePort()), elsewhere_(testing_server::FreePort()), holder_(holder),
        guardPort_(port_, world.conf()), guardElsewhere_(elsewhere_, world.conf()),
        guardOther_(port_, other_.conf()) {
    if (holder == Holder::kStranger) squatter_.emplace(port_, PortSquatter::Mode::kCloseAtOnce);
    if (holder == Holder::kOtherRoot) ready_ = other_.Run(port_, {"fsstat:stores"}).exitCode == 0;
    if (holder == Holder::kRootElsewhere) ready_ = world.Run(elsewhere_, {"fsstat:stores"}).exitCode == 0;
  }
  std::uint16_t port() const { return port_; }
  std::uint16_t elsewhere() const { return elsewhere_; }
  bool ready() const { return ready_ && (!squatter_ || squatter_->Holds()); }
  const MwWorld& other() const { return other_; }

 private:
  std::uint16_t port_, elsewhere_;
  Holder holder_;
  MwWorld other_;
  ResidentGuard guardPort_, guardElsewhere_, guardOther_;
  std::optional<PortSquatter> squatter_;
  bool ready_ = true;
};

// One road's run in a situation: served (its answer came from an engine of
// this data root) or refused (with the reason); never a second engine.
struct RoadOutcome {
  bool served = false;
  std::string said;  // what it answered or printed
};

// mw mcp, its registration's health check (in this process) or not: the
// handshake is always answered; a tool call is served or refused.
RoadOutcome RunMcpRoad(MwWorld& world, std::uint16_t port, bool inProcess) {
  if (inProcess) world.SetEnvironment("MW_MCP_IN_PROCESS", "1");
  InteractiveChild mcp(world, world.Args(port, {"mcp"}));
  world.UnsetEnvironment("MW_MCP_IN_PROCESS");
  mcp.Type(kInitialize);
  mcp.Type(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  mcp.Type(ToolCall(3, "stores.list", "{}"));
  RoadOutcome outcome;
  // Handshake lines are answered at once, calls in turn: all three come.
  if (!mcp.WaitFor("\"id\":3,") || !mcp.WaitFor("\"id\":1,") || !mcp.WaitFor("\"id\":2,")) {
    outcome.said = "no answer: " + mcp.out() + mcp.err();
    return outcome;
  }
  const bool handshake = ReplyOf(mcp.out(), 1).find("\"result\"") != std::string::npos &&
                         ReplyOf(mcp.out(), 2).find("\"tools\"") != std::string::npos;
  const std::string call = ReplyOf(mcp.out(), 3);
  mcp.CloseInput();
  const int status = mcp.Wait(30000);
  outcome.served = handshake && call.find("\"result\"") != std::string::npos && status == 0;
  outcome.said = call + "\n" + mcp.err() + "\nexit " + std::to_string(status);
  if (!handshake) outcome.said = "handshake unanswered: " + mcp.out();
  return outcome;
}

// A write through the front door; served when it was made.
RoadOutcome RunLineRoad(MwWorld& world, std::uint16_t port) {
  const MwRun run = world.Run(port, {"fsmk:file", "<path>one.md</path><content>x</content>"});
  return RoadOutcome{run.exitCode == 0 && run.out.rfind("OK", 0) == 0, run.out + run.err};
}

struct EngineRoad {
  const char* name;
  RoadOutcome (*run)(MwWorld& world, const Situation& situation);
  // Per Holder, in its order: served, and the text the answer holds.
  struct Expect {
    bool served;
    const char* says;
  } expect[4];
};

const EngineRoad kEngineRoads[] = {
    {"mcp",
     [](MwWorld& world, const Situation& at) { return RunMcpRoad(world, at.port(), false); },
     {{false, "is held by another program, not a resident of this version; free it, run: mw --port"},
      {false, "(not the resident of "},
      // A resident started on the free port follows the data root's owner
      // and leaves its stores alone: the call is refused there, by name.
      {true, "this data root is served by the resident on port"},
      {true, "\"result\""}}},
    // Beside the data root's resident the health check is answered by an
    // engine that only reads: what would change the root is refused.
    {"mcp health check in this process",
     [](MwWorld& world, const Situation& at) { return RunMcpRoad(world, at.port(), true); },
     {{true, "\"result\""},
      {true, "\"result\""},
      {true, "this data root is served by the resident on port"},
      {true, "\"result\""}}},
    {"a line on port 0 (the local road)",
     [](MwWorld& world, const Situation&) { return RunLineRoad(world, 0); },
     {{true, "OK: created file one.md v1"},
      {true, "OK: created file one.md v1"},
      {false, "this data root is served by the resident on port"},
      {true, "OK: created file one.md v1"}}},
    {"a line on the port",
     [](MwWorld& world, const Situation& at) { return RunLineRoad(world, at.port()); },
     {{true, "running this command locally"},
      {false, "(not the resident of "},
      {true, "OK: created file one.md v1"},
      {true, "OK: created file one.md v1"}}},
};

TEST(OneEngine, EveryRoadThatRunsAnEngineHasTheDataRootAlone) {
  for (const EngineRoad& road : kEngineRoads) {
    for (const Holder holder : {Holder::kStranger, Holder::kOtherRoot, Holder::kRootElsewhere, Holder::kFree}) {
      SCOPED_TRACE(std::string(road.name) + " / " + HolderName(holder));
      MwWorld world;
      Situation situation(world, holder);
      ASSERT_TRUE(situation.ready());
      const EngineRoad::Expect& expect = road.expect[static_cast<int>(holder)];
      const RoadOutcome outcome = road.run(world, situation);
      EXPECT_NE(outcome.said.find(expect.says), std::string::npos) << outcome.said;
      EXPECT_EQ(outcome.served, expect.served) << outcome.said;
      // A refused MCP call carries the reason as the JSON-RPC error.
      if (!expect.served && std::string(road.name).rfind("mcp", 0) == 0) {
        EXPECT_NE(outcome.said.find("-32603"), std::string::npos) << outcome.said;
      }
    }
  }
}

// The version-control keeper is an engine too: beside the data root's
// resident it starts none.
TEST(OneEngine, TheVersionControlKeeperStartsNoneBesideTheResident) {
  MwWorld world;
  Situation situation(world, Holder::kRootElsewhere);
  ASSERT_TRUE(situation.ready());
  const MwRun run = world.Run(0, {"vc:start"}, Input::kNull, "", 30000);
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("is in use by the resident on port " + std::to_string(situation.elsewhere())),
            std::string::npos)
      << run.err;
}

// Two sessions whose port another program holds: neither serves from a
// store of its own, so nothing they were told is written anywhere.
TEST(OneEngine, TwoMcpSessionsBesideAStrangerWriteNothing) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  PortSquatter squatter(port, PortSquatter::Mode::kCloseAtOnce);
  ASSERT_TRUE(squatter.Holds());
  std::filesystem::create_directories(world.work() + "/pa");
  InteractiveChild first(world, world.Args(port, {"mcp"}));
  InteractiveChild second(world, world.Args(port, {"mcp"}));
  for (InteractiveChild* session : {&first, &second}) {
    session->Type(kInitialize);
    session->Type(ToolCall(2, "fs.write", R"({"path":"a.md","content":"x"})"));
  }
  for (InteractiveChild* session : {&first, &second}) {
    ASSERT_TRUE(session->WaitFor("\"id\":2,")) << session->out() << session->err();
    const std::string reply = ReplyOf(session->out(), 2);
    EXPECT_NE(reply.find("-32603"), std::string::npos) << reply;
    EXPECT_NE(reply.find("is held by another program"), std::string::npos) << reply;
    session->CloseInput();
    EXPECT_EQ(session->Wait(30000), 1);
    EXPECT_NE(session->err().find("ERROR: port " + std::to_string(port) + " is held by another program"),
              std::string::npos)
        << session->err();
  }
  EXPECT_FALSE(std::filesystem::exists(world.conf() + "/fs"));
  EXPECT_FALSE(std::filesystem::exists(world.conf() + "/.resident.lock"));
  EXPECT_FALSE(std::filesystem::exists(world.work() + "/a.md"));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A session in a folder no project holds: its write is refused, naming the
// folder, the resident and the data root; from the project's folder it
// lands there. The front door's write from outside names the folder it
// wrote.
TEST(OneEngine, AnAgentWritesOnlyIntoTheProjectOfItsFolder) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string pa = world.work() + "/pa", pb = world.work() + "/pb";
  std::filesystem::create_directories(pa + "/src");
  std::filesystem::create_directories(pb);
  ASSERT_EQ(world.Run(port, {"enroll", pa}).exitCode, 0);

  world.SetStartFolder(pb);
  InteractiveChild outside(world, world.Args(port, {"mcp"}));
  outside.Type(kInitialize);
  outside.Type(ToolCall(2, "fs.write", R"({"path":"fromB.md","content":"x"})"));
  ASSERT_TRUE(outside.WaitFor("\"id\":2,")) << outside.err();
  const std::string refused = ReplyOf(outside.out(), 2);
  EXPECT_NE(refused.find(pb + " is not enrolled in the resident on port " + std::to_string(port) + " (data root " +
                         world.conf() + "): enroll it"),
            std::string::npos)
      << refused;
  // Reading is no change: the agent may still look around.
  outside.Type(ToolCall(3, "stores.list", "{}"));
  ASSERT_TRUE(outside.WaitFor("\"id\":3,")) << outside.err();
  EXPECT_EQ(ReplyOf(outside.out(), 3).find("is not enrolled"), std::string::npos) << outside.out();
  outside.CloseInput();
  EXPECT_EQ(outside.Wait(30000), 0);
  EXPECT_FALSE(std::filesystem::exists(pa + "/fromB.md"));
  EXPECT_FALSE(std::filesystem::exists(pb + "/fromB.md"));

  world.SetStartFolder(pa + "/src");
  InteractiveChild inside(world, world.Args(port, {"mcp"}));
  inside.Type(kInitialize);
  inside.Type(ToolCall(2, "fs.write", R"({"path":"fromA.md","content":"x"})"));
  ASSERT_TRUE(inside.WaitFor("\"id\":2,")) << inside.err();
  EXPECT_NE(ReplyOf(inside.out(), 2).find("OK"), std::string::npos) << inside.out();
  inside.CloseInput();
  EXPECT_EQ(inside.Wait(30000), 0);
  EXPECT_TRUE(testing_proc::Eventually([&] { return ReadText(pa + "/src/fromA.md") == "x"; }, std::chrono::seconds(30)));

  // The front door writes from outside (the person's own console), and
  // says where.
  world.SetStartFolder(pb);
  const MwRun written = world.Run(port, {"fsmk:file", "<path>fromFront.md</path><content>y</content>"});
  EXPECT_EQ(written.exitCode, 0) << written.out << written.err;
  EXPECT_NE(written.out.find("(in " + pa + ")"), std::string::npos) << written.out;
}

// A resident started for a session works in its data root and writes no
// report for duty, in the program's folder or anywhere else.
TEST(OneEngine, AResidentASessionStartsWorksInItsDataRoot) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  // The program's folder is shared with other tests: what matters is that
  // this session's resident leaves no report there.
  const std::string binaryFolder = std::filesystem::path(MW_BINARY).parent_path();
  std::error_code absent;
  const auto reportBefore = std::filesystem::last_write_time(binaryFolder + "/CLAUDE.md", absent);
  InteractiveChild mcp(world, world.Args(port, {"mcp"}));
  mcp.Type(kInitialize);
  mcp.Type(ToolCall(2, "stores.list", "{}"));
  ASSERT_TRUE(mcp.WaitFor("\"id\":2,")) << mcp.err();
  mcp.CloseInput();
  EXPECT_EQ(mcp.Wait(30000), 0);
  std::error_code stillAbsent;
  const auto reportAfter = std::filesystem::last_write_time(binaryFolder + "/CLAUDE.md", stillAbsent);
  EXPECT_EQ(static_cast<bool>(absent), static_cast<bool>(stillAbsent));
  if (!absent) {
    EXPECT_EQ(reportBefore, reportAfter);
  }
  EXPECT_FALSE(std::filesystem::exists(world.work() + "/CLAUDE.md"));
  ASSERT_TRUE(testing_proc::Eventually([&] { return ProbeResident(port) == kProbeSameVersion; }, std::chrono::seconds(30)));
  // The resident, found by its command line, stands in the data root.
  std::error_code ignored;
  bool foundResidentInRoot = false;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::error_code unreadable;
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", unreadable);
    std::string command = ReadText((entry.path() / "cmdline").string());
    std::replace(command.begin(), command.end(), '\0', ' ');
    if (!unreadable && command.find(" boot --port " + std::to_string(port) + " ") != std::string::npos &&
        command.find(world.conf()) != std::string::npos) {
      EXPECT_EQ(cwd, world.conf()) << command;
      foundResidentInRoot = true;
    }
  }
  EXPECT_TRUE(foundResidentInRoot);
}

}  // namespace
