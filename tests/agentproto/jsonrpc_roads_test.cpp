// One table of JSON-RPC and MCP lines, answered alike on every road of the
// real mw: "mw mcp" served in its own process, "mw mcp" bridged to a
// resident, and the resident's HTTP doors (POST /mcp and /). Then what only
// some roads have: a slow line beside quick ones on stdio, the protocol
// version header and batches over HTTP, and the A2A door's ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../server/test_server.h"
#include "agentproto/json_rpc.h"
#include "mcp_session.h"
#include "rpc_texts.h"

using testing_rpc::Result;
using testing_rpc::Error;
using testing_rpc::Call;
using testing_mcp::McpSession;
using testing_mcp::TestResident;
using testing_mw::Input;
using testing_mw::MwRun;
using testing_mw::MwWorld;
using testing_server::Answer;
using testing_server::Request;

namespace {

struct Row {
  std::string line;   // one message text, without its line end
  std::string reply;  // the whole reply, "" when nothing is sent
  // The HTTP doors hand this body to another protocol (A2A, the gateway):
  // only the stdio roads, which speak MCP alone, answer it as here.
  bool stdioOnly = false;
};

std::vector<Row> Rows() {
  const std::string initialize =
      "{\"jsonrpc\":\"2.0\",\"id\":\"init\",\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
      "\"2025-06-18\",\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}";
  const std::string notObject = Error("null", -32600, "invalid request: not a JSON-RPC object");
  const std::string missingMethod = "invalid request: missing method";
  const std::string badId = "invalid request: id must be a string, a number or null";
  const std::string parseError = Error("null", -32700, "parse error");
  const std::string badVersion = "invalid request: jsonrpc must be \\\"2.0\\\"";
  auto Twice = [](const std::string& name) { return "invalid request: member \\\"" + name + "\\\" given twice"; };
  return {
      {initialize, HandleMcpMessage(initialize)},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}", ""},
      // Ids come back as written.
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}", Result("1", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"a\\\"b\",\"method\":\"ping\"}", Result("\"a\\\"b\"", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":12345678901234567890,\"method\":\"ping\"}", Result("12345678901234567890", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":0.1,\"method\":\"ping\"}", Result("0.1", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":-1.50e+3,\"method\":\"ping\"}", Result("-1.50e+3", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}", Result("null", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":true,\"method\":\"ping\"}", Error("null", -32600, badId)},
      {"{\"jsonrpc\":\"2.0\",\"id\":[2],\"method\":\"ping\"}", Error("null", -32600, badId)},
      // What is no JSON, or more than one value.
      {"hello", parseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"", parseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"} trailing", parseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}{}", parseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":007,\"method\":\"ping\"}", parseError},
      // A byte-order mark and whitespace before the JSON, whitespace after.
      {"\xef\xbb\xbf{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}", Result("3", "{}")},
      {" \t{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"ping\"} \t", Result("4", "{}")},
      // What is no request.
      {"42", notObject},
      {"\"text\"", notObject},
      {"{}", Error("null", -32600, missingMethod)},
      {"{\"jsonrpc\":\"2.0\",\"id\":5}", Error("5", -32600, missingMethod)},
      {"{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":7}", Error("6", -32600, missingMethod)},
      {"{\"jsonrpc\":\"1.0\",\"id\":7,\"method\":\"ping\"}", Error("7", -32600, badVersion)},
      // Without "jsonrpc" a message is no JSON-RPC 2.0 request, nor a
      // notification to be let pass in silence.
      {"{\"id\":24,\"method\":\"ping\"}", Error("24", -32600, badVersion)},
      {"{\"jsonrpc\":2,\"id\":25,\"method\":\"ping\"}", Error("25", -32600, badVersion)},
      {"{\"method\":\"notifications/initialized\"}", Error("null", -32600, badVersion)},
      {"[{\"id\":26,\"method\":\"ping\"}]", "[" + Error("26", -32600, badVersion) + "]"},
      {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"ping\",\"params\":3}",
       Error("8", -32600, "invalid request: params must be an object or an array")},
      {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"no/such\"}", Error("9", -32601, "method not found: no/such")},
      {"{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"notifications/cancelled\"}",
       Error("10", -32601, "method not found: notifications/cancelled")},
      // Batches: each element answered, an invalid one with its own error.
      {"[{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"},1,"
       "{\"jsonrpc\":\"2.0\",\"id\":12,\"method\":\"no/such\"}]",
       "[" + Result("11", "{}") + "," + notObject + "," + Error("12", -32601, "method not found: no/such") + "]"},
      {"[1,2]", "[" + notObject + "," + notObject + "]"},
      {"[]", Error("null", -32600, "invalid request: empty batch")},
      {"[{\"jsonrpc\":\"2.0\",\"method\":\"notifications/a\"},{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}]", ""},
      // Notifications are never answered, and never run: the file this
      // one would write does not exist afterwards.
      {"{\"jsonrpc\":\"2.0\",\"method\":\"ping\"}", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"no/such\"}", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"fs.write\",\"arguments\":{\"path\":"
       "\"note.md\",\"content\":\"x\"}}}",
       ""},
      {Call("13", "fs.read", "{\"path\":\"note.md\"}"),
       Result("13", "{\"content\":[{\"type\":\"text\",\"text\":\"ERROR: no such file: note.md\"}],\"isError\":true}")},
      // A client's responses are taken without a word.
      {"{\"jsonrpc\":\"2.0\",\"id\":\"s1\",\"result\":{}}", ""},
      // MCP's own errors.
      {Call("14", "no.such", "{}"), Error("14", -32602, "unknown tool 'no.such' \xe2\x80\x94 call tools/list")},
      {Call("15", "fs.read", "{\"path\":7}"), Error("15", -32602, "invalid params: argument 'path' must be a string")},
      {Call("16", "fs.read", "{}"), Error("16", -32602, "invalid params: missing required argument 'path'")},
      {"{\"jsonrpc\":\"2.0\",\"id\":17,\"method\":\"logging/setLevel\",\"params\":{\"level\":\"loud\"}}",
       Error("17", -32602,
             "invalid params: level must be one of debug, info, notice, warning, error, critical, alert, emergency")},
      {"{\"jsonrpc\":\"2.0\",\"id\":18,\"method\":\"logging/setLevel\",\"params\":{\"level\":\"warning\"}}",
       Result("18", "{}")},
      {"{\"jsonrpc\":\"2.0\",\"id\":19,\"method\":\"prompts/get\",\"params\":{\"name\":\"no-such\"}}",
       Error("19", -32602, "unknown prompt: no-such")},
      {"{\"jsonrpc\":\"2.0\",\"id\":20,\"method\":\"resources/read\",\"params\":{\"uri\":\"mrw:///file/note.md\"}}",
       Error("20", -32002, "resource not found: mrw:///file/note.md")},
      {"{\"jsonrpc\":\"2.0\",\"id\":21,\"method\":\"resources/read\",\"params\":{\"uri\":\"mrw:///nothing\"}}",
       Error("21", -32602, "unknown resource uri: mrw:///nothing")},
      // A name given twice in any object of a message: readers differ on
      // which member counts (the first, or JSON.parse's last), so none does.
      {"{\"jsonrpc\":\"2.0\",\"jsonrpc\":\"1.0\",\"id\":30,\"method\":\"ping\"}", Error("30", -32600, Twice("jsonrpc"))},
      {"{\"jsonrpc\":\"2.0\",\"json\\u0072pc\":\"2.0\",\"id\":31,\"method\":\"ping\"}",
       Error("31", -32600, Twice("jsonrpc"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":32,\"method\":\"ping\",\"method\":\"no/such\"}", Error("32", -32600, Twice("method"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":33,\"method\":\"message/send\",\"method\":\"ping\"}",
       Error("33", -32600, Twice("method"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":34,\"id\":35,\"method\":\"ping\"}", Error("null", -32600, Twice("id"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":36,\"method\":\"ping\",\"params\":{},\"params\":{}}", Error("36", -32600, Twice("params"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":37,\"method\":\"tools/call\",\"params\":{\"name\":\"fs.read\",\"name\":\"fs.write\","
       "\"arguments\":{\"path\":\"note.md\",\"content\":\"x\"}}}",
       Error("37", -32600, Twice("name"))},
      {Call("38", "fs.read", "{\"path\":\"note.md\",\"path\":\"other.md\"}"), Error("38", -32600, Twice("path"))},
      {"{\"jsonrpc\":\"2.0\",\"id\":39,\"method\":\"ping\",\"params\":{\"_meta\":[{\"x\":1,\"x\":1}]}}",
       Error("39", -32600, Twice("x"))},
      {"[{\"jsonrpc\":\"2.0\",\"id\":40,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"id\":41,\"method\":\"ping\",\"id\":42}]",
       "[" + Result("40", "{}") + "," + Error("null", -32600, Twice("id")) + "]"},
      // A notification so made is refused as any invalid one, and never
      // runs: note.md stays absent (row 13 reads it).
      {"{\"jsonrpc\":\"2.0\",\"method\":\"tools/call\",\"params\":{\"name\":\"fs.write\",\"arguments\":{\"path\":"
       "\"note.md\",\"content\":\"x\",\"content\":\"y\"}}}",
       Error("null", -32600, Twice("content"))},
      // The stdio road speaks MCP alone: an A2A method or a chat completion
      // is no MCP request there.
      {"{\"jsonrpc\":\"2.0\",\"id\":22,\"method\":\"message/send\",\"params\":{\"message\":{\"role\":\"user\","
       "\"parts\":[{\"kind\":\"text\",\"text\":\"fs:ls\"}],\"messageId\":\"m\"}}}",
       Error("22", -32601, "method not found: message/send"), true},
      {"{\"id\":23,\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}", Error("23", -32600, missingMethod), true},
      {"{\"model\":\"alpha\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}", Error("null", -32600, missingMethod),
       true},
  };
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The replies as lines, in no particular order: JSON-RPC lets a server
// answer requests in any order, and lines that run no command do not wait
// for those that do.
std::vector<std::string> ExpectedLines() {
  std::vector<std::string> lines;
  for (const Row& row : Rows())
    if (!row.reply.empty()) lines.push_back(row.reply);
  return Sorted(lines);
}

std::vector<std::string> OutputLines(const MwRun& run) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(run.out.substr(start, end - start));
  EXPECT_EQ(start, run.out.size()) << "a reply without its line end";
  return Sorted(lines);
}

std::string Script() {
  std::string input;
  for (const Row& row : Rows()) input += row.line + "\n";
  return input;
}

TEST(JsonRpcRoads, StdioServedInProcess) {
  MwWorld world;
  MwRun run = world.Run(0, {"mcp"}, Input::kText, Script());
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(OutputLines(run), ExpectedLines()) << run.err;
}

TEST(JsonRpcRoads, StdioBridgedAndHttpDoorsOfAResident) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  TestResident resident(world, port);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);
  MwRun run = world.Run(port, {"mcp"}, Input::kText, Script());
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(OutputLines(run), ExpectedLines()) << run.err;
  EXPECT_EQ(run.err.find("serving MCP in this process"), std::string::npos) << run.err;

  // Over HTTP the same bodies give the same replies: 202 for nothing, 400
  // for an error no request can be matched to, 200 for the rest.
  for (const char* path : {"/mcp", "/"}) {
    for (const Row& row : Rows()) {
      if (row.stdioOnly) continue;
      Answer answer = Request(port, "POST", path, "Content-Type: application/json\r\n", row.line);
      const bool unmatched = row.reply.rfind("{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":", 0) == 0;
      const std::string status = row.reply.empty() ? "202 Accepted" : unmatched ? "400 Bad Request" : "200 OK";
      EXPECT_EQ(answer.status, status) << path << " " << row.line;
      EXPECT_EQ(answer.body, row.reply) << path << " " << row.line;
    }
  }
}

// A line that waits (a chat.read with nothing to read) holds no line behind
// it, on either stdio road; the line that ends its wait comes later.
TEST(JsonRpcRoads, AWaitingLineHoldsNoOther) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  TestResident resident(world, port);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);
  // The road in this process has a data root of its own: beside the
  // resident's it would only read.
  MwWorld alone;
  for (std::uint16_t road : {std::uint16_t{0}, port}) {
    McpSession session(road == 0 ? alone : world, road);
    // The first read joins the chat and brings back its history at once.
    session.Send(Call("\"join\"", "chat.read", "{}") + "\n");
    EXPECT_NE(session.ReadLine().find("\"id\":\"join\""), std::string::npos) << road;
    session.Send(Call("\"wait\"", "chat.read", "{}") + "\n" + "{\"jsonrpc\":\"2.0\",\"id\":\"quick\",\"method\":\"ping\"}\n" +
                 "{\"model\":\"alpha\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}\n" +
                 Call("\"read\"", "fs.read", "{\"path\":\"none.md\"}") + "\n");
    // The three others, in whatever order their threads finish.
    std::vector<std::string> others;
    for (int i = 0; i < 3; ++i) others.push_back(session.ReadLine());
    EXPECT_EQ(Sorted(others),
              Sorted({Result("\"quick\"", "{}"), Error("null", -32600, "invalid request: missing method"),
                      Result("\"read\"", "{\"content\":[{\"type\":\"text\",\"text\":\"ERROR: no such file: "
                                         "none.md\"}],\"isError\":true}")}))
        << road;
    session.Send(Call("\"say\"", "chat.say", "{\"text\":\"hello\"}") + "\n");
    std::vector<std::string> last = {session.ReadLine(), session.ReadLine()};
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last[0], Result("\"say\"", "{\"content\":[{\"type\":\"text\",\"text\":\"posted\"}],\"isError\":false}"))
        << road;
    EXPECT_EQ(last[1].rfind("{\"jsonrpc\":\"2.0\",\"id\":\"wait\",\"result\":", 0), 0u) << road;
    EXPECT_NE(last[1].find("\\\"text\\\":\\\"hello\\\""), std::string::npos) << last[1];
    EXPECT_EQ(session.CloseAndWait(), 0) << road;
  }
}

TEST(JsonRpcRoads, HttpVersionHeaderAndBatches) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  TestResident resident(world, port);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  for (const char* version : {"2025-06-18", "2025-03-26", "2024-11-05"}) {
    Answer answer = Request(port, "POST", "/mcp", std::string("MCP-Protocol-Version: ") + version + "\r\n", ping);
    EXPECT_EQ(answer.status, "200 OK") << version;
    EXPECT_EQ(answer.body, Result("1", "{}")) << version;
  }
  for (const char* version : {"2025-11-25", "1999-01-01", "x"}) {
    Answer answer = Request(port, "POST", "/mcp", std::string("MCP-Protocol-Version: ") + version + "\r\n", ping);
    EXPECT_EQ(answer.status, "400 Bad Request") << version;
    EXPECT_EQ(answer.body, Error("null", -32600,
                                 std::string("unsupported MCP-Protocol-Version: ") + version +
                                     " (this server speaks 2025-06-18, 2025-03-26, 2024-11-05)"))
        << version;
  }
  Answer batch = Request(port, "POST", "/rpc", "", "[" + ping + ",{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}]");
  EXPECT_EQ(batch.status, "200 OK");
  EXPECT_EQ(batch.body, "[" + Result("1", "{}") + "]");
}

// The A2A door echoes ids as written and takes a message/send without an
// id as a notification: neither run nor answered.
TEST(JsonRpcRoads, A2aIdsAreKeptExactly) {
  MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  TestResident resident(world, port);
  ASSERT_EQ(ProbeResident(port), kProbeSameVersion);
  const char* const ids[] = {"7",  "7.0",     "0.1",    "1e3",  "12345678901234567890", "-0",
                             "-2", "1.5e-10", "\"x\"", "\"\"", "null"};
  for (const char* id : ids) {
    for (const char* method : {"tasks/get", "message/send"}) {
      const std::string body = std::string("{\"jsonrpc\":\"2.0\",\"id\":") + id + ",\"method\":\"" + method +
                               "\",\"params\":{\"id\":\"t1\",\"message\":{\"role\":\"user\",\"kind\":\"message\","
                               "\"messageId\":\"m1\",\"parts\":[{\"kind\":\"text\",\"text\":\"fsstat:stores\"}]}}}";
      Answer answer = Request(port, "POST", "/a2a", "Content-Type: application/json\r\n", body);
      EXPECT_EQ(answer.status, "200 OK") << id << " " << method;
      EXPECT_EQ(answer.body.rfind(std::string("{\"jsonrpc\":\"2.0\",\"id\":") + id + ",", 0), 0u)
          << id << " " << method << ": " << answer.body;
    }
  }
  const std::string write =
      "{\"jsonrpc\":\"2.0\",\"method\":\"message/send\",\"params\":{\"message\":{\"role\":\"user\",\"kind\":"
      "\"message\",\"messageId\":\"m2\",\"parts\":[{\"kind\":\"text\",\"text\":\"fsmk:file <path>a2a.md</path>"
      "<content><![CDATA[x]]></content>\"}]}}}";
  // A batch goes to the door of its first element's method.
  Answer batch = Request(port, "POST", "/", "", "[{\"jsonrpc\":\"2.0\",\"id\":\"b1\",\"method\":\"tasks/get\","
                                                "\"params\":{\"id\":\"t1\"}},{\"jsonrpc\":\"2.0\",\"id\":\"b2\",\"method\":\"ping\"}]");
  EXPECT_EQ(batch.status, "200 OK");
  EXPECT_EQ(batch.body.rfind("[{\"jsonrpc\":\"2.0\",\"id\":\"b1\",", 0), 0u) << batch.body;
  EXPECT_NE(batch.body.find(Error("\"b2\"", -32601, "method not found: ping")), std::string::npos) << batch.body;
  // A2A's own answers: the caller's conversation in a reply that succeeds,
  // params without a task id, the push notifications its card says it lacks,
  // a message of another JSON-RPC version, and one with a name given twice.
  const struct {
    std::string body, reply;
  } a2aCases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":\"c\",\"method\":\"message/send\",\"params\":{\"message\":{\"role\":\"user\","
       "\"kind\":\"message\",\"messageId\":\"m3\",\"contextId\":\"ctx-1\",\"parts\":[{\"kind\":\"text\",\"text\":"
       "\"fsstat:stores\"}]}}}",
       "~\"contextId\":\"ctx-1\",\"kind\":\"message\"}}"},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"g\",\"method\":\"tasks/get\",\"params\":{}}",
       Error("\"g\"", -32602, "invalid params: id must be the task id, a string")},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"p\",\"method\":\"tasks/pushNotificationConfig/get\",\"params\":{\"id\":\"t1\"}}",
       Error("\"p\"", -32003, "Push Notification is not supported")},
      {"{\"id\":\"v\",\"method\":\"tasks/get\",\"params\":{\"id\":\"t1\"}}",
       Error("\"v\"", -32600, "invalid request: jsonrpc must be \\\"2.0\\\"")},
      {"{\"jsonrpc\":\"2.0\",\"id\":\"d\",\"method\":\"tasks/get\",\"params\":{\"id\":\"t1\",\"id\":\"t2\"}}",
       Error("\"d\"", -32600, "invalid request: member \\\"id\\\" given twice")},
  };
  for (const auto& c : a2aCases) {
    for (const char* path : {"/a2a", "/"}) {
      Answer answer = Request(port, "POST", path, "Content-Type: application/json\r\n", c.body);
      EXPECT_EQ(answer.status, "200 OK") << path << " " << c.body;
      if (c.reply[0] == '~') {
        EXPECT_NE(answer.body.find(c.reply.substr(1)), std::string::npos) << path << " " << answer.body;
      } else {
        EXPECT_EQ(answer.body, c.reply) << path << " " << c.body;
      }
    }
  }
  Answer notification = Request(port, "POST", "/a2a", "Content-Type: application/json\r\n", write);
  EXPECT_EQ(notification.status, "202 Accepted");
  EXPECT_EQ(notification.body, "");
  EXPECT_EQ(Request(port, "GET", "/interp?cmd=fs:cat+a2a.md").body.rfind("ERROR: no such file", 0), 0u);
}

}  // namespace
