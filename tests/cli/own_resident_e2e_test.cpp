// One resident per port and data root, as every door finds it: of clients
// racing on a free port only the one whose start became the resident says
// it started one; a named data root leaves the usual one untouched; the MCP
// bridge brings its stopped resident back on the same port and data root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <future>
#include <vector>

#include "../server/test_server.h"
#include "interactive_child.h"
#include "mw_process.h"
#include "port_squatter.h"

namespace {

using namespace testing_mw;

const std::string kStarted = "Marrowin: started a resident on port ";

TEST(OwnResident, OfSixRacingClientsOnlyTheStarterSaysSo) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  std::vector<std::future<MwRun>> runs;
  for (int i = 0; i < 6; ++i)
    runs.push_back(std::async(std::launch::async, [&] { return world.Run(port, {"fsstat:stores"}); }));
  int said = 0;
  for (auto& run : runs) {
    const MwRun done = run.get();
    EXPECT_EQ(done.exitCode, 0) << done.err;
    said += done.err.find(kStarted) != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(said, 1);
  // "--conf" named the data root: nothing lands in the usual one.
  EXPECT_FALSE(std::filesystem::exists(world.Environment("HOME") + "/.local/share/Marrowin"));
}

TEST(OwnResident, TheMcpBridgeBringsItsStoppedResidentBack) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  InteractiveChild mcp(world, world.Args(port, {"mcp"}));
  mcp.Type(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  ASSERT_TRUE(mcp.WaitFor("\"id\":1,")) << mcp.err();
  ASSERT_EQ(world.Run(port, {"shutdown"}).exitCode, 0);
  ASSERT_EQ(ProbeResident(port), kProbeNothing);
  // The next call starts it again, with the same port and data root, and
  // is answered by it.
  mcp.Type(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  ASSERT_TRUE(mcp.WaitFor("\"id\":2,")) << mcp.out() << mcp.err();
  EXPECT_EQ(mcp.out().find("-32603"), std::string::npos) << mcp.out();
  EXPECT_NE(mcp.out().find("\"tools\""), std::string::npos) << mcp.out();
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);
  EXPECT_TRUE(mcp.WaitForError(kStarted + std::to_string(port) + " (data root " + world.conf() + ")", 5000))
      << mcp.err();

  // When it cannot come back (another program holds the port), the error
  // says why and what to run.
  ASSERT_EQ(world.Run(port, {"shutdown"}).exitCode, 0);
  testing_mw::PortSquatter squatter(port, testing_mw::PortSquatter::Mode::kSilent);
  mcp.Type(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  ASSERT_TRUE(mcp.WaitFor("\"id\":3,")) << mcp.out() << mcp.err();
  const std::string third = mcp.out().substr(mcp.out().find("\"id\":3,"));
  EXPECT_NE(third.find("-32603"), std::string::npos) << third;
  EXPECT_NE(third.find("held by another program"), std::string::npos) << third;
  EXPECT_NE(third.find("mw --port " + std::to_string(port) + " --conf " + world.conf() + " boot"), std::string::npos)
      << third;
  mcp.CloseInput();
  EXPECT_EQ(mcp.Wait(10000), 0);
}

}  // namespace
