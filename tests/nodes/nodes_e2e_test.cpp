// Node files and the node routes through the real mw: a resident started
// with "boot" loads .Marrowin/nodes/*.xml under its data root, reports
// each file on standard error and lists the tree; the specs installed beside
// mw are listed and turned into a template that loads back on the next start.
// Peers from 127.0.0.2 stand for outside peers (MW_TEST_NARROW_LOOPBACK=1).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../cli/mw_process.h"
#include "../server/test_server.h"
#include "support/disk_io.h"

using testing_mw::MwWorld;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One GET from a local address of 127.0.0.0/8 that the resident, started
// with MW_TEST_NARROW_LOOPBACK=1, takes for a peer outside loopback.
testing_server::Answer GetFrom(const std::string& from, std::uint16_t port, const std::string& target) {
  platform::Socket socket = platform::ConnectLoopback(port, 5000, from);
  if (!socket.Valid()) return {};
  platform::SendAll(socket, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string answer;
  char buffer[4096];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  return testing_server::Parse(answer);
}

std::uint16_t TestPort() {
  std::uint16_t port = testing_server::FreePort();
  while (port == 9999) port = testing_server::FreePort();
  return port;
}

// "mw boot" as a child of the test with its standard error in a file; up
// once /health answers; killed at the end.
class Resident {
 public:
  Resident(const MwWorld& world, std::uint16_t port, const std::string& errFile) : port_(port) {
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = world.Start(world.Args(port, {"boot"}), dup(devNull), err, devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Resident() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  testing_server::Answer Get(const std::string& target) const { return testing_server::Request(port_, "GET", target); }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

const char kTree[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- the crew of the test -->\n<!-- a second comment -->\n"
    "<instance type=\"orchestration\" name=\"orch\" forum=\"hall\">\n"
    "  <set key=\"pane\" value=\"left\"/>\n"
    "  <set key=\"post\" value=\"review:hello,,world\"/>\n"
    "  <instance type=\"bot\" name=\"lead\" flags=\"worker,orchestrator\">\n"
    "    <instance type=\"bot\" name=\"k1\"/>\n"
    "    <instance type=\"tool\" name=\"k2\" command=\"make &amp;&amp; make test\"/>\n"
    "  </instance>\n"
    "  <instance type=\"marrownode\"/>\n"
    "  <!-- <instance type=\"bot\" name=\"commented-out\"/> -->\n"
    "</instance>\n";

}  // namespace

TEST(NodesEndToEnd, NodeFilesRoutesAndTemplateLoadBack) {
  MwWorld world;
  world.AddEnvironment("MW_TEST_NARROW_LOOPBACK=1");
  const std::uint16_t port = TestPort();
  testing_mw::ResidentGuard guard(port, world.conf());
  const std::string nodes = world.conf() + "/.Marrowin/nodes";  // the workspace is the data root
  ASSERT_TRUE(MakeDirectories(nodes));
  WriteFile(nodes + "/10-tree.xml", kTree);
  WriteFile(nodes + "/20-root.xml", "<node type=\"bot\" name=\"x\"/>");
  WriteFile(nodes + "/30-kind.xml", "<instance type=\"robot\"/>");
  WriteFile(nodes + "/40-empty.xml", "");
  // Above the size cap: skipped unread, however well-formed it begins.
  WriteFile(nodes + "/45-huge.xml", "<instance type=\"bot\" name=\"huge\">" + std::string(17u << 20, ' ') + "</instance>");
  WriteFile(nodes + "/notes.txt", "<instance type=\"bot\"/>");
  ASSERT_EQ(mkfifo((nodes + "/50-fifo.xml").c_str(), 0600), 0);  // must not block the start

  const std::string errFile = world.work() + "/resident.err";
  {
    Resident resident(world, port, errFile);
    testing_server::Answer list = resident.Get("/nodes/list");
    EXPECT_EQ(list.status, "200 OK");
    EXPECT_EQ(list.body,
              "{\"ok\":true,\"nodes\":[{\"type\":\"orchestration\",\"name\":\"orch\",\"forum\":\"hall\","
              "\"sync\":\"tasksync\",\"panes\":[\"left\"],\"posts\":[{\"name\":\"review\",\"init\":[\"hello\","
              "\"world\"]}],\"kids\":[{\"type\":\"bot\",\"name\":\"lead\",\"kids\":[{\"type\":\"bot\",\"name\":"
              "\"k1\",\"kids\":[]},{\"type\":\"tool\",\"name\":\"k2\",\"kids\":[]}]},{\"type\":\"marrownode\","
              "\"name\":\"marrownode\",\"kids\":[]}]}]}");
    EXPECT_EQ(ReadFile(errFile).substr(ReadFile(errFile).find("[nodes]")),
              "[nodes] 10-tree.xml -> orchestration 'orch' (+2 kids)\n"
              "[nodes] 20-root.xml: no <instance> root or unknown type \xe2\x80\x94 skipped\n"
              "[nodes] 30-kind.xml: no <instance> root or unknown type \xe2\x80\x94 skipped\n"
              "[nodes] 45-huge.xml: no <instance> root or unknown type \xe2\x80\x94 skipped\n");

    // The tree is private; the specs are open to every peer.
    testing_server::Answer outside = GetFrom("127.0.0.2", port, "/nodes/list");
    EXPECT_EQ(outside.status, "403 Forbidden");
    EXPECT_EQ(outside.body, "{\"ok\":false,\"error\":\"loopback only\"}");
    EXPECT_EQ(GetFrom("127.0.0.2", port, "/nodes/specs?type=user").status, "200 OK");

    testing_server::Answer specs = resident.Get("/nodes/specs");
    EXPECT_EQ(specs.status, "200 OK");
    for (const char* kind : {"bot", "remotebot", "user", "tool", "org", "orchestration", "marrownode"})
      EXPECT_NE(specs.body.find("{\"type\":\"" + std::string(kind) + "\""), std::string::npos) << kind;
    testing_server::Answer bot = resident.Get("/nodes/specs?type=bot");
    EXPECT_EQ(bot.status, "200 OK");
    EXPECT_NE(bot.head.find("Content-Type: application/xml"), std::string::npos);
    const std::string exeFolder = std::string(MW_BINARY).substr(0, std::string(MW_BINARY).rfind('/'));
    EXPECT_EQ(bot.body, ReadFile(exeFolder + "/specs/nodes/bot.xml"));
    testing_server::Answer none = resident.Get("/nodes/specs?type=robot");
    EXPECT_EQ(none.status, "404 Not Found");
    EXPECT_EQ(none.body, "{\"error\":\"no such spec\"}");
    EXPECT_EQ(resident.Get("/nodes/template?type=robot").body, "{\"error\":\"no such spec type\"}");

    testing_server::Answer skeleton = resident.Get("/nodes/template?type=bot");
    ASSERT_EQ(skeleton.status, "200 OK");
    EXPECT_EQ(skeleton.body.rfind("<instance type=\"bot\">\n", 0), 0u);
    WriteFile(nodes + "/60-template.xml", skeleton.body);
  }

  // The next start loads the template as one more bot named by its default.
  Resident again(world, port, errFile);
  EXPECT_NE(ReadFile(errFile).find("[nodes] 60-template.xml -> bot 'bot' (+0 kids)\n"), std::string::npos)
      << ReadFile(errFile);
  EXPECT_NE(again.Get("/nodes/list").body.find("{\"type\":\"bot\",\"name\":\"bot\",\"kids\":[]}"), std::string::npos);
}
