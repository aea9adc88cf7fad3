// Resources read through the real mw mcp in a project's subfolder, with two
// projects enrolled in one resident: a URI names the one file its escapes
// spell (a TAB beside a name holding "\\x09", a plus sign, the scheme in any
// case), and every read that
// finds nothing to give is a JSON-RPC error, never a text saying ERROR: a
// name two projects hold, a path that climbs out of every project, an
// escape that spells nothing, a memory context nobody made (and the read
// makes none).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../agentproto/mcp_session.h"
#include "../server/test_server.h"
#include "mw_process.h"
#include "support/json_value.h"

using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

std::string ResourceRead(int id, const std::string& uri) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"resources/read\",\"params\":{\"uri\":" + QuoteJsonString(uri) + "}}\n";
}

// The "uri" of the first resources/list entry whose URI ends with `tail`.
std::string ListedUri(const std::string& json, const std::string& tail) {
  for (std::size_t at = 0; (at = json.find("\"uri\":\"", at)) != std::string::npos;) {
    at += 7;
    const std::string uri = json.substr(at, json.find('"', at) - at);
    if (uri.size() >= tail.size() && uri.compare(uri.size() - tail.size(), tail.size(), tail) == 0) return uri;
  }
  return std::string();
}

bool ReadHolds(const std::string& reply, const std::string& piece) { return reply.find(piece) != std::string::npos; }

TEST(ResourceReads, AUriNamesOneFileAndEveryFailureIsAnError) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::string pa = world.work() + "/pa", pb = world.work() + "/pb";
  for (const std::string& project : {pa, pb}) {
    std::filesystem::create_directories(project + "/notes");
    std::ofstream(project + "/notes/plan.md") << "plan\n";
  }
  std::filesystem::create_directories(pa + "/json");
  std::ofstream(pa + "/json/a.py") << "a = 1\n";
  std::ofstream(pa + "/json/tab\tname.txt") << "the tab file\n";
  std::ofstream(pa + "/json/tab\\x09name.txt") << "the backslash file\n";
  std::ofstream(pa + "/c+d.txt") << "plus\n";
  std::ofstream(pa + "/c d.txt") << "blank\n";
  std::ofstream(world.work() + "/outside.txt") << "outside secret\n";
  for (const std::string& project : {pa, pb}) {
    const MwRun enrolled = world.Run(port, {"enroll", project});
    if (enrolled.out.find(" of RAM but only ") != std::string::npos) GTEST_SKIP() << "too little free memory here";
    ASSERT_EQ(enrolled.exitCode, 0) << enrolled.out << enrolled.err;
  }

  world.SetStartFolder(pa + "/json");
  testing_mcp::McpSession session(world, port);
  session.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"resources/list\",\"params\":{}}\n");
  const std::string listed = session.ReadLine();
  const std::string tabUri = ListedUri(listed, "tab%09name.txt");
  EXPECT_EQ(tabUri, "mrw:///file/" + pa + "/json/tab%09name.txt") << listed;
  const std::string backslashUri = ListedUri(listed, "tab%5Cx09name.txt");
  EXPECT_EQ(backslashUri, "mrw:///file/" + pa + "/json/tab%5Cx09name.txt") << listed;

  struct Case {
    std::string uri;
    std::string answer;  // the text read, or the start of the error member
  } cases[] = {
      {tabUri, "\"text\":\"the tab file\\n\""},
      {"mrw:///file/tab%09name.txt", "\"text\":\"the tab file\\n\""},
      {backslashUri, "\"text\":\"the backslash file\\n\""},
      {"MRW:///file/" + pa + "/json/a.py", "\"text\":\"a = 1\\n\""},
      {"Mrw:///file/a.py", "\"text\":\"a = 1\\n\""},
      {"mrw:///file/..%2Fc+d.txt", "\"text\":\"plus\\n\""},
      {"mrw:///file/../c%20d.txt", "\"text\":\"blank\\n\""},
      {"mrw:///file/gone.md", "\"error\":{\"code\":-32002,\"message\":\"resource not found: mrw:///file/gone.md\"}"},
      {"mrw:///file/..%2F..%2Foutside.txt", "\"error\":{\"code\":-32002,\"message\":\"cannot read "},
      {"mrw:///file/..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd",
       "\"error\":{\"code\":-32002,\"message\":\"cannot read "},
      {"mrw:///file/" + world.work() + "/outside.txt", "\"error\":{\"code\":-32002,"},
      {"mrw:///file/a%zz.py", "\"error\":{\"code\":-32602,"},
      {"mrw:///file/a.py%00", "\"error\":{\"code\":-32602,"},
      {"mrw:///ctx/notez", "\"error\":{\"code\":-32002,\"message\":\"resource not found: mrw:///ctx/notez\"}"},
      {"mrw:///ctx/notez/plan", "\"error\":{\"code\":-32002,\"message\":\"resource not found: mrw:///ctx/notez/plan\"}"},
      {"mrw:///query/path(%22*.md%22)+", "\"error\":{\"code\":-32602,"},
  };
  int id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    session.Send(ResourceRead(id++, c.uri));
    const std::string reply = session.ReadLine();
    EXPECT_TRUE(ReadHolds(reply, c.answer)) << reply;
    EXPECT_FALSE(ReadHolds(reply, "ERROR: ")) << reply;
    EXPECT_FALSE(ReadHolds(reply, "secret") || ReadHolds(reply, "root:")) << reply;
  }
  EXPECT_EQ(session.CloseAndWait(), 0);
  // The reads made no memory context.
  const MwRun contexts = world.Run(port, {"memory.contexts mcp"});
  EXPECT_EQ(contexts.out.rfind("OK: 0 context(s) under ", 0), 0u) << contexts.out;

  // Outside every project a name both hold is one of two: an error naming
  // both.
  world.SetStartFolder(world.work());
  testing_mcp::McpSession outside(world, port);
  outside.Send(ResourceRead(1, "mrw:///file/notes/plan.md"));
  const std::string ambiguous = outside.ReadLine();
  EXPECT_TRUE(ReadHolds(ambiguous, "\"error\":{\"code\":-32002,\"message\":\"cannot read mrw:///file/notes/plan.md: 2 "
                                   "files match"))
      << ambiguous;
  EXPECT_TRUE(ReadHolds(ambiguous, "pa/notes/plan.md") && ReadHolds(ambiguous, "pb/notes/plan.md")) << ambiguous;
  EXPECT_EQ(outside.CloseAndWait(), 0);
}

// A recall on a misspelt context, typed at the front door, answers that
// there is none, exits 1 and lists nothing new.
TEST(ResourceReads, ARecallMakesNoContext) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  ASSERT_EQ(world.Run(port, {"memory.addmemo me, notes, plan, , , ship it"}).exitCode, 0);
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"memory.retrieve me, ntoes, plan"}, {"memory.keywords me, ntoes, ship"}, {"memory.browse me, ntoes"}}) {
    const MwRun recall = world.Run(port, words);
    EXPECT_EQ(recall.exitCode, 1) << words[0];
    EXPECT_EQ(testing_mw::WithoutNotices(recall.err),
              "ERROR: no context 'ntoes' \xe2\x80\x94 memory.contexts lists those there are\n");
  }
  const MwRun contexts = world.Run(port, {"memory.contexts me"});
  EXPECT_EQ(contexts.out.rfind("OK: 1 context(s) under ", 0), 0u) << contexts.out;
  EXPECT_EQ(contexts.out.find("ntoes"), std::string::npos) << contexts.out;
}

}  // namespace
