// Resources and prompts against a scripted run slot: which command each
// request runs, and how its output becomes the listing.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_resources.h"
#include "support/json_value.h"
#include "support/reply_facts.h"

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
      // The listing prints a control byte as "\xNN" and a backslash as "\\":
      // the URI holds the bytes they stand for.
      {"tab\\x09name.txt", "mrw:///file//w/pa/tab%09name.txt"},
      {"tab\\\\x09name.txt", "mrw:///file//w/pa/tab%5Cx09name.txt"},
  };
  std::string listing = "OK: 11 file(s) in /w/pa  (f = file, t = tombstoned)\n";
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
      // Escapes spell bytes and nothing else: "+" is a plus; a "/" escaped by
      // a template's expansion is a "/"; a control byte goes to the verb as
      // the listing prints it.
      {"mrw:///file/a%20b", "fsvctl:open <path>a b</path>"},
      {"mrw:///file/100%25.txt", "fsvctl:open <path>100%.txt</path>"},
      {"mrw:///file/a+b.txt", "fsvctl:open <path>a+b.txt</path>"},
      {"mrw:///file/%C3%BCn%c3%af.txt", "fsvctl:open <path>\xc3\xbcn\xc3\xaf.txt</path>"},
      {"mrw:///file/\xc3\xbcn\xc3\xaf.txt", "fsvctl:open <path>\xc3\xbcn\xc3\xaf.txt</path>"},
      {"mrw:///file/a%23b%3Fc.txt", "fsvctl:open <path>a#b?c.txt</path>"},
      {"mrw:///file/dir%2Fa%20b.txt", "fsvctl:open <path>dir/a b.txt</path>"},
      {"mrw:///file/tab%09name.txt", "fsvctl:open <path>tab\\x09name.txt</path>"},
      {"mrw:///file/tab%5Cx09name.txt", "fsvctl:open <path>tab\\\\x09name.txt</path>"},
      {"mrw:///file/a%5Cb", "fsvctl:open <path>a\\\\b</path>"},
      {"mrw:///file/a%0Ab", "fsvctl:open <path>a\\x0Ab</path>"},
      // Markup in a name rides in a CDATA section, never as a second element.
      {"mrw:///file/a%3C/path%3E%0Afs:rm", "fsvctl:open <path><![CDATA[a</path>\\x0Afs:rm]]></path>"},
      {"mrw:///file/a</path><version>1", "fsvctl:open <path><![CDATA[a</path><version>1]]></path>"},
      // The scheme is matched in any case; the rest of the URI is not.
      {"MRW:///file/x.md", "fsvctl:open <path>x.md</path>"},
      {"Mrw:///turns", "fssys:turns"},
      {"mrw:///TURNS", ""},
      {"mrw:///ctx/my%20notes", "Marrowin memory.browse mcp, my notes"},
      {"mrw:///ctx/n%C3%BC/plans%2Ftoday", "Marrowin memory.retrieve mcp, n\xc3\xbc, plans/today"},
      {"mrw:///turns", "fssys:turns"},
      {"mrw:///ctx/notes", "Marrowin memory.browse mcp, notes"},
      {"mrw:///ctx/notes/plans/today", "Marrowin memory.retrieve mcp, notes, plans/today"},
      {"mrw:///ctx/a+b", "Marrowin memory.browse mcp, a+b"},
      {"mrw:///turns/x", ""},
      {"mrw:///other", ""},
      {"mrw://host/file/x", ""},
      {"file:///etc/passwd", ""},
      {"mrw:", ""},
      // Escapes that spell no bytes, or a NUL.
      {"mrw:///file/%zz", ""},
      {"mrw:///file/100%.txt", ""},
      {"mrw:///file/a%2", ""},
      {"mrw:///file/a%", ""},
      {"mrw:///file/a%00b", ""},
      {"mrw:///file/%20", ""},
      {"mrw:///file/", ""},
      {"mrw:///file/a]]%3E%3C", ""},
      {"mrw:///ctx/a%zz", ""},
      {"mrw:///ctx/a/b%00", ""},
      {"mrw:///query/%zz", ""},
      // A slot that would carry a second field.
      {"mrw:///ctx/a, b", ""},
      {"mrw:///ctx/a%2Cb", ""},
      // A topic is the last field of memory.retrieve: a comma stays in it.
      {"mrw:///ctx/notes/a,b", "Marrowin memory.retrieve mcp, notes, a,b"},
      {"mrw:///ctx/a/b}", ""},
  };
  for (const Case& c : cases) {
    bridge.lines.clear();
    std::string reply = ResourceCall("resources/read", "{\"uri\":" + QuoteJsonString(c.uri) + "}");
    if (c.command.empty()) {
      EXPECT_NE(reply.find("\"code\":-32602,\"message\":\""), std::string::npos) << c.uri << " " << reply;
      EXPECT_TRUE(bridge.lines.empty()) << c.uri;
      continue;
    }
    ASSERT_EQ(bridge.lines.size(), 1u) << c.uri;
    EXPECT_EQ(bridge.lines[0], c.command);
    EXPECT_NE(reply.find("{\"contents\":[{\"uri\":" + QuoteJsonString(c.uri) + ",\"mimeType\":\"text/plain\",\"text\":\"ran "),
              std::string::npos)
        << reply;
  }
  // A raw NUL names nothing either.
  bridge.lines.clear();
  EXPECT_NE(ResourceCall("resources/read", "{\"uri\":\"mrw:///file/a\\u0000b\"}").find("\"code\":-32602"),
            std::string::npos);
  EXPECT_TRUE(bridge.lines.empty());
}

// Every failure of a read is a JSON-RPC error of its form, never a text
// that says ERROR; a file's bytes are its text whatever they begin with.
TEST(McpResources, ReadFailuresAreErrors) {
  const std::string ambiguous =
      "ERROR: 2 files match 'a.txt' \xe2\x80\x94 did you mean:\n  pa/a.txt\n  pb/a.txt\n(give a fuller or absolute path "
      "to pick one)";
  const std::string outside = "ERROR: ../../etc/passwd lies outside every enrolled project (/w/pa)";
  ScriptedBridge bridge(Answers{{"fsvctl:open <path>gone.md</path>", "ERROR: no such file: gone.md"},
                                {"fsvctl:open <path>a.txt</path>", ambiguous},
                                {"fsvctl:open <path>../../etc/passwd</path>", outside},
                                {"Marrowin memory.retrieve mcp, notes, t", "ERROR: no memory 't' in context 'notes'"},
                                {"Marrowin memory.browse mcp, typo", "ERROR: no context 'typo' (memory.contexts lists them)"},
                                {"fssys:turns", "ERROR: ring unreadable"}});
  struct Case {
    std::string uri;
    std::string error;
  } cases[] = {
      {"mrw:///file/gone.md", "{\"code\":-32002,\"message\":\"resource not found: mrw:///file/gone.md\"}"},
      {"mrw:///ctx/notes/t", "{\"code\":-32002,\"message\":\"resource not found: mrw:///ctx/notes/t\"}"},
      {"mrw:///ctx/typo", "{\"code\":-32002,\"message\":\"resource not found: mrw:///ctx/typo\"}"},
      {"mrw:///file/a.txt", "{\"code\":-32002,\"message\":" +
                                QuoteJsonString("cannot read mrw:///file/a.txt: " + ambiguous.substr(7)) + "}"},
      {"mrw:///file/..%2F..%2Fetc%2Fpasswd",
       "{\"code\":-32002,\"message\":" +
           QuoteJsonString("cannot read mrw:///file/..%2F..%2Fetc%2Fpasswd: " + outside.substr(7)) + "}"},
      {"mrw:///turns", "{\"code\":-32603,\"message\":\"cannot read mrw:///turns: ring unreadable\"}"},
      // The query form is answered by the record query, which refuses this
      // build's scripted line: the query is the params at fault.
      {"mrw:///query/path%28%22%2A.cpp%22%29",
       "{\"code\":-32602,\"message\":\"invalid params: query of mrw:///query/path%28%22%2A.cpp%22%29: record query is "
       "not available in this build\"}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResourceCall("resources/read", "{\"uri\":" + QuoteJsonString(c.uri) + "}"),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":" + c.error + "}");
  for (const char* params : {"{}", "{\"uri\":5}"})
    EXPECT_EQ(ResourceCall("resources/read", params),
              "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32602,\"message\":\"invalid params: missing uri\"}}");
  // A file that holds a refusal's words is read as it is.
  SetMcpBridgeCallbacks([](const std::string&) { return BytesReply("ERROR: no such file: x\n"); }, nullptr, nullptr);
  EXPECT_EQ(ResourceCall("resources/read", "{\"uri\":\"mrw:///file/x.md\"}"),
            "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"contents\":[{\"uri\":\"mrw:///file/x.md\",\"mimeType\":"
            "\"text/plain\",\"text\":\"ERROR: no such file: x\\n\"}]}}");
}

TEST(McpResources, PercentDecoding) {
  struct Case {
    std::string text, bytes;
    bool ok;
  } cases[] = {
      {"%41b%2fc%2F", "Ab/c/", true},
      {"path%28%22%2A.cpp%22%29+x", "path(\"*.cpp\")+x", true},
      {"", "", true},
      {"%e2%82%AC", "\xe2\x82\xac", true},
      {"%09", "\t", true},
      {"%41%zz", "", false},
      {"%", "", false},
      {"a%4", "", false},
      {"% 4", "", false},
      {"%-1", "", false},
      {"%00", "", false},
      {std::string("a\0b", 3), "", false},
  };
  for (const Case& c : cases) {
    const UriPathText decoded = PercentDecodeUri(c.text);
    EXPECT_EQ(decoded.fault.empty(), c.ok) << c.text << ": " << decoded.fault;
    if (c.ok) {
      EXPECT_EQ(decoded.bytes, c.bytes);
    }
  }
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
