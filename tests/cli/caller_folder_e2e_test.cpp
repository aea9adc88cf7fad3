// Two enrolled projects, one resident: what a caller types in one project
// lands in that project, whichever of them is the active store, through the
// front door (mw run in the project's folder) and through mw mcp started
// there (the bridge sends its folder along).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../agentproto/mcp_session.h"
#include "../agentproto/rpc_texts.h"
#include "../server/test_server.h"
#include "mw_process.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::string CallerFolderRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool CallerFolderHas(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class CallerFolderE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    while (port_ == 9999) port_ = testing_server::FreePort();
    std::filesystem::create_directories(pa_ + "/notes");
    std::filesystem::create_directories(pb_ + "/notes");
    std::ofstream(pa_ + "/notes/plan.md") << "plan of a\n";
    std::ofstream(pb_ + "/notes/plan.md") << "plan of b\n";
  }

  // The answer of `mw <words>` typed in the folder.
  std::string MwIn(const std::string& folder, const std::vector<std::string>& words) {
    world_.SetStartFolder(folder);
    MwRun run = world_.Run(port_, words);
    EXPECT_TRUE(run.finished) << words.front() << "\n" << run.err;
    return testing_mw::AnswerOf(run);
  }

  // Enrols pa, then pb (pb is the active store from then on).
  bool EnrolBoth() {
    for (const std::string& project : {pa_, pb_}) {
      const std::string reply = MwIn(world_.work(), {"enroll", project});
      if (CallerFolderHas(reply, " of RAM but only ")) return false;
      EXPECT_EQ(reply.rfind("OK: enrolled " + project, 0), 0u) << reply;
    }
    return true;
  }

  MwWorld world_;
  std::uint16_t port_ = testing_server::FreePort();
  ResidentGuard guard_{port_, world_.conf()};
  std::string pa_ = world_.work() + "/pa";
  std::string pb_ = world_.work() + "/pb";
};

TEST_F(CallerFolderE2E, EachProjectsWritesReadsAndHistoryLandInIt) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";

  const std::string written = MwIn(pa_, {"write notes/cli.md content: from cli"});
  EXPECT_EQ(written.rfind("OK: created file notes/cli.md v1 (in " + pa_ + ")", 0), 0u) << written;
  EXPECT_EQ(CallerFolderRead(pa_ + "/notes/cli.md"), "from cli");
  EXPECT_FALSE(std::filesystem::exists(pb_ + "/notes/cli.md"));
  EXPECT_EQ(MwIn(pb_, {"write notes/cli.md content: from b"}).rfind("OK: created file notes/cli.md v1 (in " + pb_, 0),
            0u);
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/cli.md"), "from b");

  // A second write in pa is a new version of pa's file, not of pb's.
  const std::string again = MwIn(pa_, {"write notes/cli.md content: from cli again"});
  EXPECT_TRUE(CallerFolderHas(again, "v2 (in " + pa_ + ")")) << again;
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/cli.md"), "from b");

  // Reading, history and a removal follow the folder too, also from below
  // the project's root.
  EXPECT_EQ(MwIn(pa_, {"fs:cat notes/plan.md"}), "plan of a\n");
  EXPECT_EQ(MwIn(pa_ + "/notes", {"fs:cat plan.md"}), "plan of a\n");
  EXPECT_EQ(MwIn(pb_, {"fs:cat notes/plan.md"}), "plan of b\n");
  const std::string history = MwIn(pa_, {"history notes/cli.md"});
  EXPECT_TRUE(CallerFolderHas(history, "v2")) << history;
  EXPECT_EQ(MwIn(pb_, {"fsstat:version notes/cli.md"}), "OK: notes/cli.md v1\n");
  EXPECT_EQ(MwIn(pa_ + "/notes", {"fs:rm plan.md"}).rfind("OK", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(pa_ + "/notes/plan.md"));
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/plan.md"), "plan of b\n");

  // Outside every project a write goes to the active store (pb) as typed.
  EXPECT_EQ(MwIn(world_.work(), {"fsmk:file notes/out.md <content>out</content>"}).rfind("OK", 0), 0u);
  EXPECT_EQ(CallerFolderRead(pb_ + "/notes/out.md"), "out");
}

TEST_F(CallerFolderE2E, NamesThatLeaveEveryProjectAreRefusedWithTheRootsNamed) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string refused = "lies outside every enrolled project (" + pa_ + ", " + pb_ + ")";
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"fsmk:file ../escaped.md"},
           {"write ../escaped.md content: x"},
           {"fs:cat ../../escaped.md"},
           {"fs:copy notes/plan.md ../escaped.md"},
       }) {
    const std::string reply = MwIn(pa_, words);
    EXPECT_TRUE(CallerFolderHas(reply, refused)) << words.front() << "\n" << reply;
  }
  EXPECT_FALSE(std::filesystem::exists(world_.work() + "/escaped.md"));
  EXPECT_FALSE(std::filesystem::exists(pb_ + "/escaped.md"));
  // ".." that stays inside the project is fine.
  EXPECT_EQ(MwIn(pa_ + "/notes", {"fs:cat ../notes/plan.md"}), "plan of a\n");
}

TEST_F(CallerFolderE2E, InnermostProjectAndLinkedFoldersDecide) {
  const std::string inner = pa_ + "/inner";
  std::filesystem::create_directories(inner);
  std::filesystem::create_directory_symlink(pb_, world_.work() + "/to-b");
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  const std::string enrolled = MwIn(world_.work(), {"enroll", inner});
  ASSERT_EQ(enrolled.rfind("OK: enrolled", 0), 0u) << enrolled;
  MwIn(world_.work(), {"enroll", pb_});  // pb is the active store again

  EXPECT_EQ(MwIn(inner, {"fsmk:file n.md <content>in inner</content>"}).rfind("OK: created file n.md v1", 0), 0u);
  EXPECT_EQ(CallerFolderRead(inner + "/n.md"), "in inner");
  EXPECT_EQ(MwIn(inner, {"fsstat:version n.md"}), "OK: n.md v1\n");

  // A caller whose folder is reached through a link works in the project
  // the link leads to.
  EXPECT_EQ(MwIn(world_.work() + "/to-b/notes", {"fs:cat plan.md"}), "plan of b\n");
}

TEST_F(CallerFolderE2E, McpWritesLandInTheProjectTheBridgeWasStartedIn) {
  if (!EnrolBoth()) GTEST_SKIP() << "too little free memory here";
  world_.SetStartFolder(pa_);
  testing_mcp::McpSession session(world_, port_);
  session.Send(testing_rpc::Call("1", "fs.write", R"({"path":"notes/mcp.md","content":"from mcp"})") + "\n");
  const std::string reply = session.ReadLine();
  EXPECT_TRUE(CallerFolderHas(reply, "OK: created file notes/mcp.md v1 (in " + pa_ + ")")) << reply;
  EXPECT_EQ(CallerFolderRead(pa_ + "/notes/mcp.md"), "from mcp");
  EXPECT_FALSE(std::filesystem::exists(pb_ + "/notes/mcp.md"));

  session.Send(testing_rpc::Call("2", "fs.write", R"({"path":"notes/mcp.md","content":"again"})") + "\n");
  EXPECT_TRUE(CallerFolderHas(session.ReadLine(), "v2")) << "second write";
  session.Send(testing_rpc::Call("3", "fs.read", R"({"path":"notes/plan.md"})") + "\n");
  EXPECT_TRUE(CallerFolderHas(session.ReadLine(), "plan of a"));
  EXPECT_EQ(session.CloseAndWait(), 0);
  EXPECT_EQ(CallerFolderRead(pa_ + "/notes/mcp.md"), "again");
}

}  // namespace
