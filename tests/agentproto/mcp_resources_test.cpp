// Resources and prompts against a scripted run slot: which command each
// request runs, and how its output becomes the listing.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_resources.h"

namespace {

using Answers = std::map<std::string, std::string>;

// Answers each command from the table ("" when absent) and records it.
class ScriptedBridge {
 public:
  explicit ScriptedBridge(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    SetMcpBridgeCallbacks([this](const std::string& line) { return Run(line); }, nullptr, nullptr);
  }
  ~ScriptedBridge() { SetMcpBridgeCallbacks(nullptr, nullptr, nullptr); }
  std::vector<std::string> lines;

 private:
  std::string Run(const std::string& line) {
    lines.push_back(line);
    auto found = answers_.find(line);
    return found == answers_.end() ? "ran " + line : found->second;
  }
  std::map<std::string, std::string> answers_;
};

std::string ResourceCall(const std::string& method, const std::string& params) {
  return HandleMcpMessage("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":" + params + "}");
}

std::size_t Count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(McpResources, ListPagesFilesThenContexts) {
  std::string paths;
  for (int i = 0; i < 299; ++i) paths += "v1  -  \tf" + std::to_string(i) + ".txt\n";
  paths += "v2  t  \tgone.txt\nno tab here\nv1\t\n";
  const std::string contexts =
      "Contexts:\n  notes \xe2\x80\x94 3 topics\n  (none yet) \xe2\x80\x94 x\n  \xe2\x80\x94 empty\nxx\n";
  ScriptedBridge bridge(Answers{{"fsstat:paths", paths}, {"Marrowin memory.contexts mcp", contexts}});
  struct Case {
    std::string params;
    std::size_t entries;
    std::string nextCursor;  // "" when none
  } cases[] = {
      {"{}", 250, "\"nextCursor\":\"250\""},
      {"{\"cursor\":\"250\"}", 51, ""},
      {"{\"cursor\":250}", 51, ""},
      {"{\"cursor\":\"999999\"}", 0, ""},
      {"{\"cursor\":\"abc\"}", 250, "\"nextCursor\":\"250\""},
  };
  for (const Case& c : cases) {
    std::string reply = ResourceCall("resources/list", c.params);
    EXPECT_EQ(Count(reply, "\"uri\":"), c.entries) << c.params;
    EXPECT_EQ(reply.find("nextCursor") != std::string::npos, !c.nextCursor.empty()) << c.params;
    if (!c.nextCursor.empty()) {
      EXPECT_NE(reply.find(c.nextCursor), std::string::npos);
    }
  }
  std::string last = ResourceCall("resources/list", "{\"cursor\":\"298\"}");
  EXPECT_EQ(last,
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"resources\":["
            "{\"uri\":\"mrw:///file/f298.txt\",\"name\":\"f298.txt\",\"mimeType\":\"text/plain\"},"
            "{\"uri\":\"mrw:///file/gone.txt\",\"name\":\"gone.txt\",\"mimeType\":\"text/plain\"},"
            "{\"uri\":\"mrw:///ctx/notes\",\"name\":\"context: notes\",\"mimeType\":\"text/plain\"}]}}");
}

// The listing's header names the root: each URI holds the file's absolute
// path, so it reads back whatever folder the reader works in. The URI is
// spelled as RFC 3986 asks (each byte outside the unreserved, the
// sub-delimiters, ":", "@" and "/" escaped, UTF-8 byte by byte); the name is
// the store path as it stands. A context name is one segment: its "/" is
// escaped too.
TEST(McpResources, FileUrisAreAbsoluteUnderTheListedRoot) {
  struct Case {
    std::string path, uri;
  } cases[] = {
      {"json/a b.py", "mrw:///file//w/pa/json/a%20b.py"},
      {"x.md", "mrw:///file//w/pa/x.md"},
      {"my notes.txt", "mrw:///file//w/pa/my%20notes.txt"},
      {"100%.txt", "mrw:///file//w/pa/100%25.txt"},
      {"\xc3\xbcn\xc3\xaf.txt", "mrw:///file//w/pa/%C3%BCn%C3%AF.txt"},
      {"a#b?c.txt", "mrw:///file//w/pa/a%23b%3Fc.txt"},
      {"it's (1)+[2]{3}.txt", "mrw:///file//w/pa/it's%20(1)+%5B2%5D%7B3%7D.txt"},
      {"~x-y_z!$&*,;=:@.txt", "mrw:///file//w/pa/~x-y_z!$&*,;=:@.txt"},
      {"tab\\there\"q\".txt", "mrw:///file//w/pa/tab%5Cthere%22q%22.txt"},
  };
  std::string listing = "OK: 9 file(s) in /w/pa  (f = file, t = tombstoned)\n";
  std::string expected = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"resources\":[";
  for (const Case& c : cases) {
    listing += "  f  v1\t" + c.path + "\n";
    expected += "{\"uri\":\"" + c.uri + "\",\"name\":" + QuoteJsonString(c.path) + ",\"mimeType\":\"text/plain\"},";
  }
  expected += "{\"uri\":\"mrw:///ctx/my%20notes%2F%C3%BC\",\"name\":\"context: my notes/\xc3\xbc\",\"mimeType\":"
              "\"text/plain\"}]}}";
  ScriptedBridge bridge(Answers{{"fsstat:paths", listing},
                                {"Marrowin memory.contexts mcp", "Contexts:\n  my notes/\xc3\xbc \xe2\x80\x94 1 topic\n"}});
  EXPECT_EQ(ResourceCall("resources/list", "{}"), expected);
}

TEST(McpResources, APageEndingAtTheLastFileHasANextPageOnlyWithContexts) {
  std::string paths;
  for (int i = 0; i < 250; ++i) paths += "v1  -  \tf" + std::to_string(i) + ".txt\n";
  for (const char* contexts : {"", "  notes \xe2\x80\x94 3 topics\n"}) {
    ScriptedBridge bridge(Answers{{"fsstat:paths", paths}, {"Marrowin memory.contexts mcp", contexts}});
    std::string reply = ResourceCall("resources/list", "{}");
    EXPECT_EQ(Count(reply, "\"uri\":"), 250u);
    EXPECT_EQ(reply.find("\"nextCursor\":\"250\"") != std::string::npos, *contexts != '\0') << contexts;
  }
  // A page well inside the files needs no contexts to know there is more.
  ScriptedBridge bridge(Answers{{"fsstat:paths", paths + paths}});
  EXPECT_NE(ResourceCall("resources/list", "{}").find("\"nextCursor\":\"250\""), std::string::npos);
  EXPECT_EQ(bridge.lines, std::vector<std::string>{"fsstat:paths"});
}

TEST(McpResources, ReadRunsTheCommandOfEachForm) {
  ScriptedBridge bridge(Answers{});
  struct Case {
    std::string uri;
    std::string command;  // "" when the read is refused with -32602
  } cases[] = {
      {"mrw:///file/dir/a b.txt", "fsvctl:open <path>dir/a b.txt</path>"},
      // Escapes spell bytes; a "%" that spells none, and a "+", stand as
      // they are; a "/" escaped by a template's expansion is a "/".
      {"mrw:///file/a%20b", "fsvctl:open <path>a b</path>"},
      {"mrw:///file/my%20notes.txt", "fsvctl:open <path>my notes.txt</path>"},
      {"mrw:///file/100%.txt", "fsvctl:open <path>100%.txt</path>"},
      {"mrw:///file/100%25.txt", "fsvctl:open <path>100%.txt</path>"},
      {"mrw:///file/%C3%BCn%c3%af.txt", "fsvctl:open <path>\xc3\xbcn\xc3\xaf.txt</path>"},
      {"mrw:///file/\xc3\xbcn\xc3\xaf.txt", "fsvctl:open <path>\xc3\xbcn\xc3\xaf.txt</path>"},
      {"mrw:///file/a%23b%3Fc.txt", "fsvctl:open <path>a#b?c.txt</path>"},
      {"mrw:///file/a#b?c.txt", "fsvctl:open <path>a#b?c.txt</path>"},
      {"mrw:///file/a+b%2%zz", "fsvctl:open <path>a+b%2%zz</path>"},
      {"mrw:///file/dir%2Fa%20b.txt", "fsvctl:open <path>dir/a b.txt</path>"},
      // An escape that would spell a second element is no escape: the name
      // is read as the bytes it holds.
      {"mrw:///file/a%3C/path%3E%0Afs:rm", "fsvctl:open <path>a%3C/path%3E%0Afs:rm</path>"},
      {"mrw:///ctx/my%20notes", "Marrowin memory.browse mcp, my notes"},
      {"mrw:///ctx/n%C3%BC/plans%2Ftoday", "Marrowin memory.retrieve mcp, n\xc3\xbc, plans/today"},
      {"mrw:///turns", "fssys:turns"},
      {"mrw:///ctx/notes", "Marrowin memory.browse mcp, notes"},
      {"mrw:///ctx/notes/plans/today", "Marrowin memory.retrieve mcp, notes, plans/today"},
      {"mrw:///turns/x", ""},
      {"mrw:///other", ""},
      {"file:///etc/passwd", ""},
      // A slot that would carry a second element or field.
      {"mrw:///file/a</path><version>1", ""},
      {"mrw:///file/a\\nfs:rm a", ""},
      {"mrw:///ctx/a, b", ""},
      {"mrw:///ctx/a,b", ""},
      // A topic is the last field of memory.retrieve: a comma stays in it.
      {"mrw:///ctx/notes/a,b", "Marrowin memory.retrieve mcp, notes, a,b"},
      {"mrw:///ctx/a/b}", ""},
  };
  for (const Case& c : cases) {
    bridge.lines.clear();
    std::string reply = ResourceCall("resources/read", "{\"uri\":\"" + c.uri + "\"}");
    if (c.command.empty()) {
      EXPECT_NE(reply.find("\"code\":-32602,\"message\":\"unknown resource uri: "), std::string::npos) << reply;
      EXPECT_TRUE(bridge.lines.empty()) << c.uri;
      continue;
    }
    ASSERT_EQ(bridge.lines.size(), 1u) << c.uri;
    EXPECT_EQ(bridge.lines[0], c.command);
    EXPECT_NE(reply.find("{\"contents\":[{\"uri\":\"" + c.uri + "\",\"mimeType\":\"text/plain\",\"text\":\"ran "),
              std::string::npos)
        << reply;
  }
  // The query form never reaches the run slot (the line router refuses
  // "?( )" from doors); it is answered by the record query.
  bridge.lines.clear();
  std::string query = ResourceCall("resources/read", "{\"uri\":\"mrw:///query/path%28%22%2A.cpp%22%29\"}");
  EXPECT_TRUE(bridge.lines.empty());
  EXPECT_NE(query.find("\"text\":\"ERROR: "), std::string::npos) << query;
}

TEST(McpResources, ReadOfWhatDoesNotExist) {
  // A file or topic the command does not find is -32002.
  ScriptedBridge bridge(Answers{{"fsvctl:open <path>gone.md</path>", "ERROR: no such file: gone.md"},
                                 {"Marrowin memory.retrieve mcp, notes, t", "ERROR: no memory 't' in context 'notes'"}});
  for (const char* uri : {"mrw:///file/gone.md", "mrw:///ctx/notes/t"})
    EXPECT_EQ(ResourceCall("resources/read", std::string("{\"uri\":\"") + uri + "\"}"),
              std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32002,\"message\":\"resource not found: ") +
                  uri + "\"}}");
  // An escaped spelling that names nothing falls back to the raw name (a
  // file named "a%20b" before URIs were escaped); none found is -32002.
  {
    ScriptedBridge fallback(Answers{{"fsvctl:open <path>a b</path>", "ERROR: no such file: a b"},
                                    {"fsvctl:open <path>a%20b</path>", "raw"},
                                    {"fsvctl:open <path>c d</path>", "ERROR: no such file: c d"},
                                    {"fsvctl:open <path>c%20d</path>", "ERROR: no such file: c%20d"}});
    EXPECT_EQ(ResourceCall("resources/read", "{\"uri\":\"mrw:///file/a%20b\"}"),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"contents\":[{\"uri\":\"mrw:///file/a%20b\","
              "\"mimeType\":\"text/plain\",\"text\":\"raw\"}]}}");
    EXPECT_EQ(ResourceCall("resources/read", "{\"uri\":\"mrw:///file/c%20d\"}"),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32002,\"message\":\"resource not found: "
              "mrw:///file/c%20d\"}}");
    EXPECT_EQ(fallback.lines, (std::vector<std::string>{"fsvctl:open <path>a b</path>", "fsvctl:open <path>a%20b</path>",
                                                        "fsvctl:open <path>c d</path>",
                                                        "fsvctl:open <path>c%20d</path>"}));
  }
  for (const char* params : {"{}", "{\"uri\":5}"})
    EXPECT_EQ(ResourceCall("resources/read", params),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"invalid params: missing uri\"}}");
}

TEST(McpResources, PercentDecoding) {
  EXPECT_EQ(PercentDecodeUri("%41%zz%4"), std::string("A\0%4", 4));
  EXPECT_EQ(PercentDecodeUri("path%28%22%2A.cpp%22%29+x"), "path(\"*.cpp\") x");
  EXPECT_EQ(PercentDecodeUri("%"), "%");
  EXPECT_EQ(PercentDecodeUri("% 4%-1"), std::string("\x04\xff", 2));
}

TEST(McpResources, TemplatesAndSubscriptions) {
  EXPECT_EQ(ResourceCall("resources/templates/list", "{}"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"resourceTemplates\":["
            "{\"uriTemplate\":\"mrw:///file/{path}\",\"name\":\"versioned file\",\"mimeType\":\"text/plain\"},"
            "{\"uriTemplate\":\"mrw:///ctx/{context}\",\"name\":\"memory context (topics)\",\"mimeType\":"
            "\"text/plain\"},"
            "{\"uriTemplate\":\"mrw:///ctx/{context}/{topic}\",\"name\":\"memo topic\",\"mimeType\":\"text/plain\"},"
            "{\"uriTemplate\":\"mrw:///query/{expr}\",\"name\":\"?( ) query result\",\"mimeType\":\"text/plain\"},"
            "{\"uriTemplate\":\"mrw:///turns\",\"name\":\"turn ring\",\"mimeType\":\"text/plain\"}]}}");
  EXPECT_EQ(ResourceCall("resources/subscribe", "{\"uri\":\"mrw:///turns\"}"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
  EXPECT_EQ(ResourceCall("resources/unsubscribe", "{\"uri\":\"mrw:///x\"}"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
  EXPECT_EQ(ResourceCall("resources/unsubscribe", "{}"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"invalid params: missing uri\"}}");
}

TEST(McpPrompts, ListOffersSkillsPromptManualAndLiveActions) {
  ScriptedBridge bridge(Answers{{"fsstat:paths action_*.md",
                          "v1  -  \taction_deploy.md\nv2  t  \taction_old.md\nv1  -  \tsub/action_x.md\n"
                          "v1  -  \taction_.md\n"}});
  std::string reply = ResourceCall("prompts/list", "{}");
  EXPECT_EQ(Count(reply, "\"name\":"), 9u + 1 + 1 + 1) << reply;
  EXPECT_EQ(reply.find("{\"name\":\"firewall\""), reply.find("[") + 1);
  std::size_t manual = reply.find("{\"name\":\"mrw.manual\",\"description\":\"The generated Marrowin command manual");
  std::size_t deploy =
      reply.find("{\"name\":\"deploy\",\"description\":\"stored action record (replayable command sequence)\"}");
  EXPECT_LT(reply.find("OptimizeAndCompact"), manual);
  EXPECT_LT(manual, deploy);
  EXPECT_NE(deploy, std::string::npos);
  EXPECT_EQ(reply.find("\"old\""), std::string::npos);
}

TEST(McpPrompts, GetServesSkillsManualAndActions) {
  ScriptedBridge bridge(Answers{{"fssys:help", "the manual"},
                                {"fs:cat action_deploy.md", "step one"},
                                {"fs:cat action_gone.md", "ERROR: no such file: action_gone.md"}});
  struct Case {
    std::string name, textStart;
  } cases[] = {
      {"marrowin-vc", "---\\nname: marrowin-vc"},
      {"mrw.manual", "the manual"},
      {"deploy", "step one"},
  };
  for (const Case& c : cases) {
    std::string reply = ResourceCall("prompts/get", "{\"name\":\"" + c.name + "\",\"arguments\":{}}");
    EXPECT_NE(reply.find("{\"description\":\"Marrowin: " + c.name +
                         "\",\"messages\":[{\"role\":\"user\",\"content\":{\"type\":\"text\",\"text\":\"" +
                         c.textStart),
              std::string::npos)
        << reply;
  }
  // A name that is no prompt, nor could be an action record's, is -32602.
  bridge.lines.clear();
  for (const char* name : {"gone", "../x", "a b", ""})
    EXPECT_EQ(ResourceCall("prompts/get", std::string("{\"name\":\"") + name + "\"}"),
              std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"unknown prompt: ") +
                  name + "\"}}");
  EXPECT_EQ(bridge.lines, (std::vector<std::string>{"fsstat:paths action_gone.md", "fs:cat action_gone.md"}));
  EXPECT_EQ(ResourceCall("prompts/get", "{}"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"invalid params: missing prompt "
            "name\"}}");
}

}  // namespace
