// Raw JSON-RPC lines through the real "mw mcp" on both of its roads: served
// in this process (no resident: port 0) and bridged to a resident of the
// port. Every resident started here is stopped again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../server/test_server.h"
#include "../cli/named_resident.h"
#include "../cli/stand_in.h"
#include "agentproto/json_rpc.h"
#include "agentproto/mcp_line_runner.h"
#include "mcp_session.h"
#include "rpc_texts.h"

using testing_rpc::Result;
using testing_rpc::Error;
using testing_rpc::Call;
using testing_rpc::ToolResult;
using testing_mcp::McpSession;
using testing_mcp::TestResident;
using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_mw::ResidentGuard;

namespace {

struct Exchange {
  std::string input;   // one line, its line end included
  std::string output;  // the reply line without LF, "" when nothing is sent
};

std::string Initialize(const std::string& version) {
  return "{\"jsonrpc\":\"2.0\",\"id\":\"init\",\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"" +
         version + "\",\"capabilities\":{}}}";
}

// The lines of both roads, answered alike (the protocol's own cases are
// the roads test's table; these are the tools at work). The last line has
// no LF.
std::vector<Exchange> RawLines() {
  return {
      {Initialize("2025-11-25") + "\n", HandleMcpMessage(Initialize("2025-06-18"))},
      {Initialize("2024-11-05") + "\n", HandleMcpMessage(Initialize("2024-11-05"))},
      {"\n", ""},
      {"\r\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\r\n", Result("1", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"no/such\"}\n", Error("\"x\"", -32601, "method not found: no/such")},
      {"{\"jsonrpc\":\"2.0\",\"id\":2}\n", Error("2", -32600, "invalid request: missing method")},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"\n", Error("null", -32700, "parse error")},
      {"[{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}]\n",
       "[" + Result("4", "{}") + "]"},
      {"[{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}]\n", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}\n", ""},
      {Call("5", "fs.write", "{\"path\":\"notes.md\",\"content\":\"a]]>b\\nline two $(rm x) `y`\"}") + "\n",
       ToolResult("5", "OK: created file notes.md v1", false)},
      {Call("6", "fs.read", "{\"path\":\"notes.md\"}") + "\n",
       ToolResult("6", "a]]>b\\nline two $(rm x) `y`", false)},
      {Call("7", "fs.write", "{\"path\":\"notes.md\",\"content\":\"v2\"}") + "\n",
       ToolResult("7", "OK: checked in notes.md v2", false)},
      {Call("8", "fs.read", "{\"path\":\"no-such.md\"}") + "\n", ToolResult("8", "ERROR: no such file: no-such.md", true)},
      {Call("9", "fs.read", "{\"path\":\"notes.md\\nfs:rm notes.md\"}") + "\n",
       ToolResult("9", "ERROR: argument 'path' may not hold CR, LF or NUL", true)},
      {Call("10", "mrw.query", "{\"expr\":\"path(*.md)\"}") + "\n",
       ToolResult("10",
                  "ERROR: full ?( ) expressions don't ride the MCP lane. Supported here: a single field(\\\"glob\\\") "
                  "\xe2\x80\x94 e.g. path(\\\"*.cpp\\\"), topics(\\\"loom*\\\") \xe2\x80\x94 or a bare \\\"glob\\\". "
                  "For anything richer use mrw.run with fsstat:paths <glob>.",
                  true)},
      {Call("11", "find", "{\"name\":\"*.md\"}") + "\n",
       ToolResult("11", "OK: 1 match(es)\\n  notes.md  <notes.md>\\n", false)},
      {Call("11", "find", "{\"name\":\"*.cpp\",\"keyword\":\"notes\"}") + "\n",
       ToolResult("11", "OK: no match", false)},
      {"{\"jsonrpc\":\"2.0\",\"id\":14,\"method\":\"resources/read\",\"params\":{\"uri\":"
       "\"mrw:///query/path%28%22%2A.md%22%29\"}}\n",
       Result("14", "{\"contents\":[{\"uri\":\"mrw:///query/path%28%22%2A.md%22%29\",\"mimeType\":\"text/plain\","
                    "\"text\":\"OK: 1 match(es)\\n  notes.md  <notes.md>\\n\"}]}")},
      {Call("12", "chat.say", "{\"text\":\"hi\"}") + "\n",
       ToolResult("12", "posted", false)},
      {Call("13", "mrw.run", "{\"command\":\"fs:cat notes.md\"}"), ToolResult("13", "v2", false)},
  };
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The replies in any order: lines that run commands keep theirs, the others
// may pass them.
void ExpectAnswers(const MwRun& run, const std::vector<Exchange>& lines) {
  std::string expected;
  for (const Exchange& exchange : lines)
    if (!exchange.output.empty()) expected += exchange.output + "\n";
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(SortedLines(run.out), SortedLines(expected)) << run.err;
}

std::string Joined(const std::vector<Exchange>& lines) {
  std::string input;
  for (const Exchange& exchange : lines) input += exchange.input;
  return input;
}

// Which lines wait on the lane: told by a scan for the common lines and by
// the full parse for the rest, alike.
TEST(McpStdio, TheLinesThatMayRunCommandsAreTold) {
  const struct {
    const char* line;
    bool runs;
  } rows[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fs.read","arguments":{"path":"a"}}})", true},
      {R"({"id":1,"method":"tools/call","params":{"arguments":{"name":"chat.read","x":"}{"]"},"name":"chat.read"}})",
       false},
      {R"( {"params":{"name":"chat.read"},"method":"tools/call","id":2} )", false},
      {R"({"method":"tools/call","params":{"name":"chat.read","name":"fs.read"}})", false},
      {R"({"method":"tools/call","params":{"name":"chat.read"}})", false},
      {R"({"method":"tools\/call","params":{"name":"fs.read"}})", true},
      {R"({"method":"resources/read"})", true},
      {R"({"method":"tools/call"})", true},
      {R"({"method":"tools/call","params":[]})", true},
      {R"({"method":"resources/list","id":3})", true},
      {R"({"method":"completion/complete"})", true},
      {R"({"method":"ping","params":{"method":"tools/call"}})", false},
      {R"({"method":"initialize","id":1,"params":{"protocolVersion":"2025-06-18"}})", false},
      {R"({"method":7})", false},
      {R"([{"method":"ping"}])", true},
      {R"({"method":"tools/call","params":{"name":"fs.read"}} x)", false},
      {R"({"method":"tools/call",)", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(McpLineRunsCommands(row.line), row.runs) << row.line;
}

TEST(McpStdio, ServedInProcessWhenNoResidentCanBeHad) {
  MwWorld world;
  const std::vector<Exchange> lines = RawLines();
  ExpectAnswers(world.Run(0, {"mcp"}, Input::kText, Joined(lines)), lines);
}

TEST(McpStdio, BridgedToTheResidentOfThePort) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard guard(port, world.conf());
  const std::vector<Exchange> lines = RawLines();
  // No resident yet: mw mcp starts one and bridges to it.
  ExpectAnswers(world.Run(port, {"mcp"}, Input::kText, Joined(lines)), lines);
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);
  // A second client shares the resident's workspace.
  MwRun second = world.Run(port, {"mcp"}, Input::kText, Call("1", "fs.read", "{\"path\":\"notes.md\"}"));
  EXPECT_EQ(second.out, ToolResult("1", "v2", false) + "\n");
}

// A port held by another program, or by a newer resident of the data root,
// is left alone, and no engine serves in its place: the call is answered
// with the reason and what to run, on standard error too.
TEST(McpStdio, RefusedWhenThePortBelongsToAnother) {
  using testing_client::HttpAnswerText;
  using testing_client::StandIn;
  MwWorld world;
  const std::string bodies[] = {"{\"app\":\"other\"}", "{\"ok\":true,\"app\":\"Marrowin\",\"version\":\"99.0.0\"}"};
  const std::string holders[] = {"another program", "a resident of version 99.0.0"};
  for (int i = 0; i < 2; ++i) {
    StandIn other(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", bodies[i]));
    testing_client::NameAsResident(world.conf(), other.port());
    const std::string name = "here" + std::to_string(other.port()) + ".md";
    MwRun run = world.Run(other.port(), {"mcp"}, Input::kText,
                          Call("1", "fs.write", "{\"path\":\"" + name + "\",\"content\":\"x\"}"));
    const std::string why = "port " + std::to_string(other.port()) + " is held by " + holders[i] +
                            ", not a resident of this version; free it, run: mw --port " +
                            std::to_string(other.port()) + " --conf " + world.conf() + " boot, then call again";
    EXPECT_EQ(run.out, Error("1", -32603, why) + "\n") << bodies[i];
    EXPECT_EQ(run.err, "ERROR: " + why + "\n") << bodies[i];
    EXPECT_EQ(run.exitCode, 1) << bodies[i];
    EXPECT_EQ(other.lastRequest().find("/mcp"), std::string::npos) << bodies[i];
    EXPECT_FALSE(std::filesystem::exists(world.work() + "/" + name));
  }
  EXPECT_FALSE(std::filesystem::exists(world.conf() + "/.resident.lock"));
}

TEST(McpStdio, AnOverlongLineIsReadToItsEndAndRefused) {
  MwWorld world;
  std::string input = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"pad\":\"" + std::string(33 * 1024 * 1024, 'x') + "\"}\n";
  input += "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n";
  MwRun run = world.Run(0, {"mcp"}, Input::kText, input);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, Error("null", -32700, "parse error") + "\n" + Result("2", "{}") + "\n");
}

TEST(McpStdio, DeepNestingIsAParseErrorNotACrash) {
  MwWorld world;
  MwRun run = world.Run(0, {"mcp"}, Input::kText,
                        std::string(1000000, '[') + "\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(SortedLines(run.out), SortedLines(Error("null", -32700, "parse error") + "\n" + Result("1", "{}") + "\n"));
}

TEST(McpStdio, ABridgeWhoseResidentDiesTakesTheNextOrBringsItBack) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  ResidentGuard broughtBack(port, world.conf());
  TestResident resident(world, port);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);
  McpSession session(world, port);
  session.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(session.ReadLine(), Result("1", "{}"));
  resident.Kill();
  {
    // A resident started again on the port takes the next line: the
    // connection kept to the dead one is not tried.
    TestResident again(world, port);
    ASSERT_EQ(ProbeResident(port), kProbeSameVersion);
    session.Send("{\"jsonrpc\":\"2.0\",\"id\":\"again\",\"method\":\"ping\"}\n");
    EXPECT_EQ(session.ReadLine(), Result("\"again\"", "{}"));
  }
  // None runs now: the bridge starts it again, as the front door would,
  // and every request is answered by it.
  session.Send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  session.Send("[{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"},{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"}]\n");
  EXPECT_EQ(session.ReadLine(60000), "[" + Result("3", "{}") + "," + Result("4", "{}") + "]");
  EXPECT_EQ(ProbeResident(port), kProbeSameVersion);
  EXPECT_EQ(session.Pending(300), "");
  EXPECT_EQ(session.CloseAndWait(), 0);
}

// A burst written at once: every line is answered, the lines that run
// commands in input order whatever passes them, and a line bigger than a
// socket takes at once goes out and comes back whole.
TEST(McpStdio, ABridgedBurstIsAnsweredWithItsCommandsInOrder) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  TestResident resident(world, port);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);
  McpSession session(world, port);
  constexpr int kWrites = 40;
  const std::string big(4 * 1024 * 1024, 'b');
  std::string burst;
  for (int i = 1; i <= kWrites; ++i)
    burst += Call("\"w" + std::to_string(i) + "\"", "fs.write",
                  "{\"path\":\"n.md\",\"content\":\"" + std::to_string(i) + "\"}") +
             "\n{\"jsonrpc\":\"2.0\",\"id\":\"p" + std::to_string(i) + "\",\"method\":\"ping\"}\n";
  burst += Call("\"big\"", "fs.write", "{\"path\":\"big.md\",\"content\":\"" + big + "\"}") + "\n" +
           Call("\"back\"", "fs.read", "{\"path\":\"big.md\"}") + "\n";
  session.Send(burst);
  std::vector<std::string> writes, pings;
  std::string back;
  for (int i = 0; i < 2 * kWrites + 2; ++i) {
    std::string line = session.ReadLine(60000);
    if (line.find("\"id\":\"w") != std::string::npos || line.find("\"id\":\"big\"") != std::string::npos)
      writes.push_back(line);
    else if (line.find("\"id\":\"back\"") != std::string::npos)
      back = line;
    else
      pings.push_back(line);
  }
  ASSERT_EQ(writes.size(), static_cast<std::size_t>(kWrites + 1)) << pings.size();
  for (int i = 1; i <= kWrites; ++i) {
    const std::string id = "\"w" + std::to_string(i) + "\"";
    EXPECT_EQ(writes[i - 1], ToolResult(id, i == 1 ? "OK: created file n.md v1"
                                                   : "OK: checked in n.md v" + std::to_string(i), false));
  }
  EXPECT_EQ(writes.back(), ToolResult("\"big\"", "OK: created file big.md v1", false));
  EXPECT_EQ(back, ToolResult("\"back\"", big, false));
  std::vector<std::string> expected;
  for (int i = 1; i <= kWrites; ++i) expected.push_back(Result("\"p" + std::to_string(i) + "\"", "{}"));
  std::sort(pings.begin(), pings.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pings, expected);
  EXPECT_EQ(session.CloseAndWait(), 0);
}

}  // namespace

// The find tool's query is one turn of the caller "mcp", as a line typed there.
TEST(McpStdio, FindIsRecordedAsATurnOfTheCaller) {
  MwWorld world;
  MwRun run = world.Run(0, {"mcp"}, Input::kText,
                        Call("1", "fs.write", "{\"path\":\"a.md\",\"content\":\"x\"}") + "\n" +
                            Call("2", "find", "{\"name\":\"*.md\"}") + "\n" + Call("3", "turns", "{}") + "\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const std::size_t turns = run.out.find("\"id\":3");
  ASSERT_NE(turns, std::string::npos) << run.out;
  // The newest turn of "mcp", its one token the matching id.
  EXPECT_NE(run.out.find("mcp/turns/", turns), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  ?( path(\\\"*.md\\\") )  (1 toks)\\n  #[1] seq 2", turns), std::string::npos) << run.out;
}
