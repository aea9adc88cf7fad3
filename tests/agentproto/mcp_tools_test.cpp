#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_methods.h"
#include "agentproto/mcp_tool_table.h"

namespace {

// The run slot records every line and answers from a script: "fsstat:exists"
// says yes for old.txt only, every other line gets the reply set.
class ToolCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMcpBridgeCallbacks(
        [this](const std::string& line) {
          lines.push_back(line);
          if (line.rfind("fsstat:exists", 0) == 0)
            return std::string(line.find("<path>old.txt</path>") != std::string::npos ? "OK: yes" : "OK: no");
          return reply;
        },
        nullptr, nullptr);
  }
  void TearDown() override { SetMcpBridgeCallbacks(nullptr, nullptr, nullptr); }

  // The tool output text and isError; a call the method refuses comes
  // back as "<code> <message>".
  std::string Call(const std::string& name, const std::string& arguments, bool* isError = nullptr) {
    lines.clear();
    std::string params = "{\"name\":\"" + name + "\"" + (arguments.empty() ? "" : ",\"arguments\":" + arguments) + "}";
    JsonReader reader(params);
    JsonValue parsed = ParseJsonValue(reader);
    JsonRpcOutcome outcome = McpToolsCall(&parsed);
    if (outcome.code != 0) return std::to_string(outcome.code) + " " + outcome.text;
    const std::string& result = outcome.text;
    const std::string head = "{\"content\":[{\"type\":\"text\",\"text\":";
    EXPECT_EQ(result.rfind(head, 0), 0u) << result;
    std::size_t tail = result.rfind("}],\"isError\":");
    if (isError) *isError = result.compare(tail + 13, 4, "true") == 0;
    JsonReader textReader(result);
    textReader.position = head.size();
    return ParseJsonString(textReader);
  }

  std::vector<std::string> lines;
  std::string reply = "OK";
};

TEST_F(ToolCalls, EachTableToolBuildsItsLine) {
  struct Case {
    const char* tool;
    std::string arguments;
    std::string line;
  };
  const Case cases[] = {
      {"mrw.run", "{\"command\":\"fs:cat a <b> $(x)\"}", "fs:cat a <b> $(x)"},
      {"claude.doctor", "{\"fix\":true}", "claude.doctor --fix"},
      {"claude.doctor", "{\"fix\":false}", "claude.doctor"},
      {"claude.show", "{\"section\":\"skills\"}", "claude.show skills"},
      {"claude.show", "", "claude.show"},
      {"claude.status", "", "claude.status"},
      {"claude.setup", "{\"apply\":true}", "claude.setup --apply"},
      {"config.modules", "", "config.modules --json"},
      {"config.describe", "{\"module\":\"\"}", "config.describe  --json"},
      {"callsigns.list", "", "callsigns.list"},
      {"callsigns.create", "{\"name\":\"ada\",\"role\":\"the \\\"lead\\\"\",\"contexts\":\"a,b\",\"apply\":true}",
       R"(callsigns.create ada --role="the "'"'"lead"'"'"" --contexts="a,b" --apply)"},
      {"fs.read", "{\"path\":\"src/a.cpp\",\"path\":\"other\"}", "fs:cat src/a.cpp"},
      {"fs.list", "{\"glob\":\"*.cpp\"}", "fsstat:paths *.cpp"},
      {"fs.list", "{}", "fsstat:paths"},
      {"fs.remove", "{\"path\":\"a\"}", "fs:rm a"},
      {"fs.move", "{\"src\":\"a\",\"dst\":\"b\"}", "fs:move a b"},
      {"fs.restore", "{\"path\":\"a\"}", "fs:restore a"},
      {"vc.log", "{\"path\":\"my file\"}", "fsvctl:log <path>my file</path>"},
      {"vc.diff", "{\"a\":\"x\"}", "fsvctl:diff <a>x</a><b></b>"},
      {"vc.diff", "{\"path\":\"p\",\"a\":\"1\"}", "fsvctl:diff <path>p</path><a>1</a>"},
      {"vc.diff", "{\"path\":\"p\",\"a\":\"1\",\"b\":\"2\"}", "fsvctl:diff <path>p</path><a>1</a><b>2</b>"},
      {"vc.revert", "{\"path\":\"p\",\"version\":\"3\"}", "fsvctl:revert <path>p</path><version>3</version>"},
      {"vc.open_version", "{\"path\":\"p\",\"version\":\"3\"}", "fsvctl:open <path>p</path><version>3</version>"},
      {"stores.list", "", "fsstat:stores"},
      {"enroll", "{\"directory\":\"/tmp/x\"}", "Marrowin EnrollVersionControl /tmp/x"},
      {"memory.contexts", "", "Marrowin memory.contexts mcp"},
      {"memory.browse", "{\"context\":\"notes\"}", "Marrowin memory.browse mcp, notes"},
      {"memory.add", "{\"context\":\"c\",\"topic\":\"t\",\"keywords\":\"k1 k2\",\"content\":\"a]]>b\"}",
       "Marrowin memory.add mcp, {c}, t, {k1 k2}, <![CDATA[a]]]]><![CDATA[>b]]>"},
      {"memory.addmemo", "{\"context\":\"c\",\"topic\":\"t\",\"props\":\"decision|design\",\"content\":\"x\"}",
       "Marrowin memory.addmemo mcp, {c}, t, {}, decision|design, <![CDATA[x]]>"},
      {"memory.memos", "{\"context\":\"c\",\"topic\":\"t\"}", "Marrowin memory.memos mcp, c, t"},
      {"memory.getmemo", "{\"context\":\"c\",\"topic\":\"t\",\"n\":2}", "Marrowin memory.getmemo mcp, c, t, 2"},
      {"memory.getmemo", "{\"context\":\"c\",\"topic\":\"t\",\"n\":2.0}", "Marrowin memory.getmemo mcp, c, t, 2.0"},
      {"memory.retrieve", "{\"context\":\"c\",\"topic\":\"t\"}", "Marrowin memory.retrieve mcp, c, t"},
      {"memory.keywords", "{\"context\":\"c\",\"keyword\":\"k\"}", "Marrowin memory.keywords mcp, c, k"},
      {"memory.deletememo", "{\"context\":\"c\",\"topic\":\"t\",\"n\":1}", "Marrowin memory.deletememo mcp, c, t, 1"},
      {"memory.delete", "{\"context\":\"c\",\"topic\":\"t\"}", "Marrowin memory.delete mcp, c, t"},
      {"turns", "", "fssys:turns"},
      {"mrw.query", "{\"expr\":\" path( \\\"src/*.cpp\\\" ) \"}", "Marrowin files (src/*.cpp)"},
      {"mrw.query", "{\"expr\":\"name(\\\"a*\\\")\"}", "Marrowin files (a*)"},
      {"mrw.query", "{\"expr\":\"topics(\\\"loom*\\\")\"}", "Marrowin glob (loom*)"},
      {"mrw.query", "{\"expr\":\"\\\"*.md\\\"\"}", "Marrowin glob (*.md)"},
  };
  for (const Case& c : cases) {
    std::string output = Call(c.tool, c.arguments);
    ASSERT_EQ(lines.size(), 1u) << c.tool << " " << c.arguments;
    EXPECT_EQ(lines[0], c.line) << c.tool << " " << c.arguments;
    EXPECT_EQ(output, "OK") << c.tool;
  }
}

TEST_F(ToolCalls, FsWriteProbesThenCreatesOrChecksIn) {
  Call("fs.write", "{\"path\":\"new.txt\",\"content\":\"x]]>y\\n\"}");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "fsstat:exists <path>new.txt</path>",
                       "fsmk:file <path>new.txt</path><content><![CDATA[x]]]]><![CDATA[>y\n]]></content>"}));
  Call("fs.write", "{\"path\":\"old.txt\",\"content\":\"\"}");
  EXPECT_EQ(lines, (std::vector<std::string>{"fsstat:exists <path>old.txt</path>",
                                             "fsvctl:checkin <path>old.txt</path><content><![CDATA[]]></content>"}));
}

TEST_F(ToolCalls, ToolsAnsweredWithoutACommand) {
  const std::string refusal =
      "ERROR: full ?( ) expressions don't ride the MCP lane. Supported here: a single field(\"glob\") \xe2\x80\x94 "
      "e.g. path(\"*.cpp\"), topics(\"loom*\") \xe2\x80\x94 or a bare \"glob\". For anything richer use mrw.run with "
      "fsstat:paths <glob>.";
  struct Case {
    const char* tool;
    std::string arguments;
    std::string output;
  };
  const Case cases[] = {
      {"mrw.script", "{\"source\":\"x\"}",
       "ERROR: v2 script statements don't ride the MCP lane \xe2\x80\x94 run the equivalent as discrete mrw.run "
       "commands."},
      {"mrw.query", "{\"expr\":\"path(src/*.cpp)\"}", refusal},
      {"mrw.query", "{\"expr\":\"path(\\\"x\\\") more\"}", refusal},
      {"mrw.query", "{\"expr\":\"p4th(\\\"x\\\")\"}", refusal},
      {"mrw.query", "{\"expr\":\"path(\\\"a\\\"b\\\")\"}", refusal},
      {"mrw.query", "{\"expr\":\"\"}", refusal},
      {"mrw.query", "{\"expr\":\"path(\\\"a\\nb\\\")\"}", refusal},
      {"chat.say", "{\"text\":\"hi\"}", "ERROR: chat not wired"},
      {"chat.read", "", "ERROR: chat not wired"},
      {"find", "", "ERROR: record query is not available in this build"},
  };
  for (const Case& c : cases) {
    bool isError = false;
    EXPECT_EQ(Call(c.tool, c.arguments, &isError), c.output) << c.tool << " " << c.arguments;
    EXPECT_TRUE(lines.empty()) << c.tool;
    EXPECT_TRUE(isError) << c.tool;
  }
}

// Outside text never changes what a line does: each refusal names the
// argument and runs nothing.
TEST_F(ToolCalls, ArgumentsThatWouldChangeTheLineAreRefused) {
  const std::pair<const char*, std::string> cases[] = {
      {"fs.read", "{\"path\":\"a\\nfs:rm b\"}"},
      {"fs.read", "{\"path\":\"--all\"}"},
      {"fs.read", "{\"path\":\"a<b\"}"},
      {"fs.read", "{\"path\":\"a\\u0000b\"}"},
      {"fs.list", "{\"glob\":\"*\\r\"}"},
      {"vc.log", "{\"path\":\"a</path><path>b\"}"},
      {"vc.revert", "{\"path\":\"a\",\"version\":\"1</version>\"}"},
      {"fs.write", "{\"path\":\"a</path><content>x\",\"content\":\"y\"}"},
      {"memory.browse", "{\"context\":\"a, b\"}"},
      {"memory.browse", "{\"context\":\"a,b\"}"},
      {"memory.getmemo", "{\"context\":\"c\",\"topic\":\"a,b\",\"n\":1}"},
      {"memory.add", "{\"context\":\"c}\",\"topic\":\"t\",\"content\":\"x\"}"},
      {"callsigns.create", "{\"name\":\"..\"}"},
      {"callsigns.create", "{\"name\":\"a b\"}"},
      {"callsigns.create", "{\"name\":\"ok\",\"role\":\"x\\ny\"}"},
      {"config.describe", "{\"module\":\"claude --apply\"}"},
      {"claude.show", "{\"section\":\"../x\"}"},
      {"find", "{\"name\":\"a\\\")||path(\\\"*\"}"},
      {"find", "{\"keyword\":\"\\n\"}"},
      {"enroll", "{\"directory\":\"/tmp/a --force\"}"},
  };
  for (const auto& [tool, arguments] : cases) {
    bool isError = false;
    std::string output = Call(tool, arguments, &isError);
    EXPECT_EQ(output.rfind("ERROR: argument '", 0), 0u) << tool << " " << arguments << " -> " << output;
    EXPECT_TRUE(isError);
    EXPECT_TRUE(lines.empty()) << tool << " " << arguments << " ran " << (lines.empty() ? "" : lines[0]);
  }
  // A name with blanks is one name: the line holds it quoted, as the file
  // verbs read one word.
  Call("fs.read", "{\"path\":\"a b\"}");
  EXPECT_EQ(lines, std::vector<std::string>{"fs:cat \"a b\""});
  Call("fs.move", "{\"src\":\"a\",\"dst\":\"b \\\"c\\\"\"}");
  EXPECT_EQ(lines, std::vector<std::string>{"fs:move a \"b \\\"c\\\"\""});
  // Content is the feature: line breaks and "]]>" reach the file intact.
  Call("fs.write", "{\"path\":\"a\",\"content\":\"1\\r\\n2]]>\"}");
  EXPECT_EQ(lines.size(), 2u);
}

// What the tool's name or schema rules out is the call's -32602, naming
// what is wrong; nothing runs.
TEST_F(ToolCalls, UnknownToolsAndArgumentsOfTheWrongTypeAreInvalidParams) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"name\":\"no.such\"}", "-32602 unknown tool 'no.such' \xe2\x80\x94 call tools/list"},
      {"{\"name\":\"Fs.read\",\"arguments\":{\"path\":\"a\"}}",
       "-32602 unknown tool 'Fs.read' \xe2\x80\x94 call tools/list"},
      {"{}", "-32602 invalid params: missing tool name"},
      {"{\"name\":7}", "-32602 invalid params: missing tool name"},
      {"{\"name\":\"fs.read\"}", "-32602 invalid params: missing required argument 'path'"},
      {"{\"name\":\"fs.read\",\"arguments\":[\"a\"]}", "-32602 invalid params: arguments must be an object"},
      {"{\"name\":\"fs.read\",\"arguments\":{\"path\":7}}", "-32602 invalid params: argument 'path' must be a string"},
      {"{\"name\":\"fs.write\",\"arguments\":{\"path\":\"a\",\"content\":null}}",
       "-32602 invalid params: argument 'content' must be a string"},
      {"{\"name\":\"claude.doctor\",\"arguments\":{\"fix\":\"true\"}}",
       "-32602 invalid params: argument 'fix' must be a boolean"},
      {"{\"name\":\"memory.getmemo\",\"arguments\":{\"context\":\"c\",\"topic\":\"t\",\"n\":\"2\"}}",
       "-32602 invalid params: argument 'n' must be an integer"},
      {"{\"name\":\"memory.getmemo\",\"arguments\":{\"context\":\"c\",\"topic\":\"t\",\"n\":2.5}}",
       "-32602 invalid params: argument 'n' must be an integer"},
      {"{\"name\":\"vc.revert\",\"arguments\":{\"path\":\"p\",\"version\":3}}",
       "-32602 invalid params: argument 'version' must be a string"},
      {"{\"name\":\"chat.say\",\"arguments\":{}}", "-32602 invalid params: missing required argument 'text'"},
      {"{\"name\":\"chat.read\",\"arguments\":{\"channel\":[]}}",
       "-32602 invalid params: argument 'channel' must be a string"},
  };
  for (const auto& [params, error] : cases) {
    JsonReader reader(params);
    JsonValue parsed = ParseJsonValue(reader);
    JsonRpcOutcome outcome = McpToolsCall(&parsed);
    EXPECT_EQ(std::to_string(outcome.code) + " " + outcome.text, error) << params;
    EXPECT_TRUE(lines.empty()) << params;
  }
}

TEST_F(ToolCalls, ResultsMarkErrorsByTheirFirstBytes) {
  const std::pair<std::string, bool> cases[] = {
      {"ERROR: no such file: x", true}, {"ERROR:", true},  {"error: x", false},
      {"WARNING: x", false},            {"OK: fine", false}, {"", false},
  };
  for (const auto& [output, isError] : cases) {
    reply = output;
    bool flagged = !isError;
    EXPECT_EQ(Call("turns", "", &flagged), output);
    EXPECT_EQ(flagged, isError) << output;
  }
  // Bytes that are not UTF-8, in a reply or echoed from the request, leave
  // as U+FFFD.
  reply = "a\xff";
  EXPECT_EQ(HandleMcpMessage("{\"jsonrpc\":\"2.0\",\"id\":\"\xc3\",\"method\":\"tools/call\",\"params\":{\"name\":\"turns\"}}"),
            "{\"jsonrpc\":\"2.0\",\"id\":\"\xef\xbf\xbd\",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"a\xef\xbf\xbd\"}],"
            "\"isError\":false}}");
  EXPECT_EQ(HandleMcpMessage("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"x\xe2\x80\"}"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32601,\"message\":\"method not found: x\xef\xbf\xbd\"}}");
}

TEST_F(ToolCalls, ListShowsTheTableThenTheChatTools) {
  std::string list = McpToolsList(nullptr).text;
  JsonReader reader(list);
  JsonValue parsed = ParseJsonValue(reader);
  ASSERT_TRUE(reader.ok);
  const JsonValue* tools = JsonObjectMember(parsed, "tools");
  ASSERT_NE(tools, nullptr);
  ASSERT_EQ(tools->items.size(), 37u);
  for (std::size_t i = 0; i < kMcpToolCount; ++i) EXPECT_EQ(JsonMemberText(tools->items[i], "name", ""), McpToolTable[i].name);
  EXPECT_EQ(JsonMemberText(tools->items[35], "name", ""), "chat.say");
  EXPECT_EQ(JsonMemberText(tools->items[36], "name", ""), "chat.read");
  // Schemas byte for byte, as written into the list.
  const std::pair<const char*, const char*> schemas[] = {
      {"claude.status", "{\"type\":\"object\",\"properties\":{}}"},
      {"vc.diff",
       "{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\"},\"a\":{\"type\":\"string\"},\"b\":{\"type\":"
       "\"string\"}},\"required\":[\"a\"]}"},
      {"mrw.query",
       "{\"type\":\"object\",\"properties\":{\"expr\":{\"type\":\"string\",\"description\":\"field(\\\"glob\\\") "
       "\xe2\x80\x94 path/name/topics/keywords \xe2\x80\x94 or a bare \\\"glob\\\"\"}},\"required\":[\"expr\"]}"},
      {"memory.getmemo",
       "{\"type\":\"object\",\"properties\":{\"context\":{\"type\":\"string\"},\"topic\":{\"type\":\"string\"},\"n\":{"
       "\"type\":\"integer\",\"description\":\"1-based memo index\"}},\"required\":[\"context\",\"topic\",\"n\"]}"},
  };
  for (const auto& [name, schema] : schemas) {
    std::size_t row = list.find(std::string("{\"name\":\"") + name + "\"");
    ASSERT_NE(row, std::string::npos) << name;
    EXPECT_EQ(list.find(std::string(",\"inputSchema\":") + schema + "}", row), list.find(",\"inputSchema\":", row))
        << name;
  }
  // Every schema is an object JSON text in itself.
  for (const McpToolRow& row : McpToolTable) {
    std::string schema = row.inputSchema;
    JsonReader schemaReader(schema);
    JsonValue value = ParseJsonValue(schemaReader);
    EXPECT_TRUE(schemaReader.ok && schemaReader.position == schema.size()) << row.name;
    EXPECT_EQ(JsonMemberText(value, "type", ""), "object") << row.name;
  }
}

TEST_F(ToolCalls, CompletionOfContextsAndPaths) {
  std::string paths;
  for (int i = 0; i < 150; ++i) paths += "  f  v1\tsrc/f" + std::to_string(i) + ".cpp\n";
  paths += "  t  v2\tgone.txt\nno tab here\n";
  reply = paths;
  auto complete = [](const std::string& name, const std::string& value) {
    std::string params = "{\"ref\":{},\"argument\":{\"name\":\"" + name + "\",\"value\":\"" + value + "\"}}";
    JsonReader reader(params);
    JsonValue parsed = ParseJsonValue(reader);
    return McpCompletionComplete(&parsed).text;
  };
  std::string all = complete("path", "cpp");
  EXPECT_NE(all.find("\"total\":150,\"hasMore\":true}}"), std::string::npos) << all;
  EXPECT_NE(all.find("\"src/f99.cpp\"],"), std::string::npos);
  EXPECT_EQ(complete("path", "gone"), "{\"completion\":{\"values\":[\"gone.txt\"],\"total\":1,\"hasMore\":false}}");
  reply = "  alpha \xe2\x80\x94 3 topics\n  beta \xe2\x80\x94 1 topic\n  (none on disk)\n";
  EXPECT_EQ(complete("context", "a"), "{\"completion\":{\"values\":[\"alpha\"],\"total\":1,\"hasMore\":false}}");
  EXPECT_EQ(complete("other", ""), "{\"completion\":{\"values\":[],\"total\":0,\"hasMore\":false}}");
}

}  // namespace
