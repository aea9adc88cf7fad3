#include "agentproto/mcp_methods.h"

#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_tool_schema.h"
#include "agentproto/mcp_tool_table.h"
#include "support/markup.h"

namespace {

const char* const kSupportedVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

constexpr const char* kCapabilities =
    "{\"tools\":{\"listChanged\":false},\"resources\":{\"subscribe\":false,\"listChanged\":false},"
    "\"prompts\":{\"listChanged\":false},\"logging\":{},\"completions\":{}}";

constexpr const char* kServerInfo = "{\"name\":\"Marrowin-mcp\",\"version\":\"1.0.0\"}";

constexpr const char* kInstructions =
    "Marrowin — an LLM-native workspace with THREE storage classes. FILESYSTEM (fs.*/vc.*): source + documents, "
    "path-keyed, auto-versioned (never check in by hand), rollback anytime. MEMORY (memory.*): your EXTENDED MEMORY, "
    "NOT a search index — associative and forgiving. Your context is a hotlist of topics, each dangling a posting "
    "list of memo offsets (the count of offsets IS how many memos a topic has, and each offset is the memo's direct "
    "address). memory.add starts a topic; memory.addmemo appends another typed memo ref (props = the memo-type "
    "bitmask). REMEMBER facts here to offload them from your context now and recall them later, so your window "
    "stays lean. WORKING state (registers, turns): ephemeral scratch. Start with 'find' to locate code. mrw.run runs "
    "any raw command; resources expose files (mrw:///file/<path>) and memory (mrw:///ctx/<context>). Call "
    "tools/list for the full surface.";

constexpr const char* kChatSaySchema =
    "{\"type\":\"object\",\"properties\":{\"text\":{\"type\":\"string\"},\"channel\":{\"type\":\"string\","
    "\"description\":\"default 'general'\"}},\"required\":[\"text\"]}";

constexpr const char* kChatReadSchema =
    "{\"type\":\"object\",\"properties\":{\"channel\":{\"type\":\"string\",\"description\":\"default "
    "'general'\"}}}";

// The two tools tools/call answers through the chat, listed after the table.
const struct ChatTool {
  const char* name;
  const char* description;
  const char* inputSchema;
} kChatTools[] = {
    {"chat.say", "Post a message to a Marrowin chat channel as this MCP client. Address a bot by name to activate it.",
     kChatSaySchema},
    {"chat.read",
     "Long-poll the next chat message(s) (~25s block; first call joins + seeds recent history). Returns "
     "{channel,messages[]}. read->think->say is how you act as a live participant.",
     kChatReadSchema},
};

// The levels logging/setLevel takes (the syslog severities).
const char* const kLogLevels[] = {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};

std::string ToolEntry(const std::string& name, const std::string& description, const char* inputSchema) {
  return "{\"name\":" + QuoteJsonString(name) + ",\"description\":" + QuoteJsonString(description) +
         ",\"inputSchema\":" + inputSchema + "}";
}

constexpr const char* kScriptRefusal =
    "ERROR: v2 script statements don't ride the MCP lane — run the equivalent as discrete mrw.run commands.";

constexpr std::size_t kCompletionLimit = 100;

std::string GlobQueryRefusal() {
  return "ERROR: full ?( ) expressions don't ride the MCP lane. Supported here: a single field(\"glob\") — e.g. "
         "path(\"*.cpp\"), topics(\"loom*\") — or a bare \"glob\". For anything richer use mrw.run with fsstat:paths "
         "<glob>.";
}

std::string TrimBlanks(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  std::size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

// The pattern of a quoted text: at least two bytes, quotes at both ends and
// none inside; false otherwise.
bool QuotedPattern(const std::string& text, std::string& pattern) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  pattern = text.substr(1, text.size() - 2);
  return pattern.find('"') == std::string::npos;
}

bool AsciiLetters(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

std::string FsWrite(const JsonValue* arguments) {
  std::string path = GetToolArgument(arguments, "path", "");
  std::string reason = SlotRefusal(ArgumentSlot::kPathElement, path);
  if (!reason.empty()) return "ERROR: argument 'path' " + reason;
  std::string body = "<path>" + path + "</path><content>" + WrapInCdata(GetToolArgument(arguments, "content", "")) +
                     "</content>";
  std::string probe = CallMcpBridge("fsstat:exists <path>" + path + "</path>");
  bool exists = probe.compare(0, 7, "OK: yes") == 0;
  return CallMcpBridge((exists ? "fsvctl:checkin " : "fsmk:file ") + body);
}

std::string GlobQuery(const JsonValue* arguments) {
  std::string line = GlobQueryLine(GetToolArgument(arguments, "expr", ""));
  if (line.empty()) return GlobQueryRefusal();
  return CallMcpBridge(line);
}

std::string TableTool(const McpToolRow& row, const JsonValue* arguments) {
  std::string refusal = ToolArgumentRefusal(row, arguments);
  if (!refusal.empty()) return refusal;
  std::vector<std::string> lines = row.handler(arguments);
  if (!row.recordQuery) return RunCommandsJoined(lines);
  std::string output;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) output += '\n';
    output += CallMcpRecordQuery(lines[i]);
  }
  return output;
}

// The output of a tool the list names (ToolSchema found it).
std::string ToolOutput(const std::string& name, const JsonValue* arguments) {
  if (name == "chat.say")
    return CallMcpSay(GetToolArgument(arguments, "channel", ""), GetToolArgument(arguments, "text", ""));
  if (name == "chat.read") return CallMcpRead(GetToolArgument(arguments, "channel", ""));
  if (name == "mrw.query") return GlobQuery(arguments);
  if (name == "mrw.script") return kScriptRefusal;
  if (name == "fs.write") return FsWrite(arguments);
  return TableTool(*FindMcpTool(name), arguments);
}

// The input schema of a tool of the list, or nullptr for a name it lacks.
const char* ToolSchema(const std::string& name) {
  for (const ChatTool& tool : kChatTools)
    if (name == tool.name) return tool.inputSchema;
  const McpToolRow* row = FindMcpTool(name);
  return row == nullptr ? nullptr : row->inputSchema;
}

JsonRpcOutcome InvalidParams(const std::string& why) {
  return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "invalid params: " + why);
}

// The completion candidates of one argument, before the prefix filter.
std::vector<std::string> ContextCandidates(const std::string& prefix) {
  static const std::string kDash = " \xe2\x80\x94 ";
  std::vector<std::string> values;
  for (const std::string& line :
       SplitOutputLines(CallMcpBridge(MemoryCommandPrefix(std::string("contexts ") + McpMemoryIdentity)))) {
    if (line.size() < 3) continue;
    std::size_t dash = line.find(kDash);
    if (dash == std::string::npos || dash < 2) continue;
    std::string name = line.substr(2, dash - 2);
    if (!name.empty() && name[0] != '(' && name.compare(0, prefix.size(), prefix) == 0) values.push_back(name);
  }
  return values;
}

std::vector<std::string> PathCandidates(const std::string& prefix) {
  std::vector<std::string> values;
  for (const std::string& line : SplitOutputLines(CallMcpBridge("fsstat:paths"))) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (!path.empty() && path.find(prefix) != std::string::npos) values.push_back(path);
  }
  return values;
}

}  // namespace

std::string GlobQueryLine(const std::string& expression) {
  const std::string expr = TrimBlanks(expression);
  std::string field, pattern;
  if (expr.size() >= 2 && expr.front() == '"' && expr.back() == '"' &&
      expr.find('"', 1) == expr.size() - 1) {
    field = "glob";
    pattern = expr.substr(1, expr.size() - 2);
  } else {
    std::size_t open = expr.find('('), close = expr.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close != expr.size() - 1 || close <= open + 1)
      return "";
    field = expr.substr(0, open);
    field.erase(field.find_last_not_of(" \t") + 1);
    if (!AsciiLetters(field)) return "";
    if (!QuotedPattern(TrimBlanks(expr.substr(open + 1, close - open - 1)), pattern)) return "";
  }
  // The pattern is spliced into a plain-language phrase: a line break or a
  // parenthesis would change the phrase.
  if (pattern.find_first_of(std::string("\r\n\0()", 5)) != std::string::npos) return "";
  return (field == "path" || field == "name" ? "Marrowin files (" : "Marrowin glob (") + pattern + ")";
}

std::string McpToolResult(const std::string& output) {
  std::string result = "{\"content\":[{\"type\":\"text\",\"text\":";
  result.reserve(result.size() + output.size() + 48);
  result += '"';
  result += EscapeJsonText(output);
  result += "\"}],\"isError\":";
  result += output.compare(0, 6, "ERROR:") == 0 ? "true}" : "false}";
  return result;
}

std::string RunCommandsJoined(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += CallMcpBridge(lines[i]);
  }
  return joined;
}

std::vector<std::string> SplitOutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string piece;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) lines.push_back(piece);
  return lines;
}

std::string SupportedMcpVersions() {
  std::string list;
  for (const char* version : kSupportedVersions) list += (list.empty() ? "" : ", ") + std::string(version);
  return list;
}

bool IsSupportedMcpVersion(const std::string& version) {
  for (const char* known : kSupportedVersions)
    if (version == known) return true;
  return false;
}

JsonRpcOutcome McpInitialize(const JsonValue* params) {
  std::string requested = JsonMemberText(params, "protocolVersion", "");
  const std::string chosen = IsSupportedMcpVersion(requested) ? requested : kSupportedVersions[0];
  return JsonRpcOutcome::Result("{\"protocolVersion\":" + QuoteJsonString(chosen) + ",\"capabilities\":" +
                                kCapabilities + ",\"serverInfo\":" + kServerInfo +
                                ",\"instructions\":" + QuoteJsonString(kInstructions) + "}");
}

JsonRpcOutcome McpEmptyResult(const JsonValue*) { return JsonRpcOutcome::Result("{}"); }

JsonRpcOutcome McpSetLevel(const JsonValue* params) {
  const JsonValue* level = JsonObjectMember(params, "level");
  if (level != nullptr && level->kind == JsonValue::kString)
    for (const char* known : kLogLevels)
      if (level->text == known) return JsonRpcOutcome::Result("{}");
  return InvalidParams("level must be one of debug, info, notice, warning, error, critical, alert, emergency");
}

JsonRpcOutcome McpToolsList(const JsonValue*) {
  std::string tools;
  for (const McpToolRow& row : McpToolTable) tools += ToolEntry(row.name, row.description, row.inputSchema) + ",";
  for (const ChatTool& tool : kChatTools) tools += ToolEntry(tool.name, tool.description, tool.inputSchema) + ",";
  tools.pop_back();
  return JsonRpcOutcome::Result("{\"tools\":[" + tools + "]}");
}

JsonRpcOutcome McpToolsCall(const JsonValue* params) {
  const JsonValue* name = JsonObjectMember(params, "name");
  if (name == nullptr || name->kind != JsonValue::kString) return InvalidParams("missing tool name");
  const char* schema = ToolSchema(name->text);
  if (schema == nullptr)
    return JsonRpcOutcome::Error(kJsonRpcInvalidParams,
                                 "unknown tool '" + name->text + "' \xe2\x80\x94 call tools/list");
  const JsonValue* arguments = JsonObjectMember(params, "arguments");
  std::string mismatch = ToolArgumentsMismatch(schema, arguments);
  if (!mismatch.empty()) return InvalidParams(mismatch);
  return JsonRpcOutcome::Result(McpToolResult(ToolOutput(name->text, arguments)));
}

JsonRpcOutcome McpCompletionComplete(const JsonValue* params) {
  const JsonValue* reference = JsonObjectMember(params, "ref");
  const JsonValue* argument = JsonObjectMember(params, "argument");
  if (reference == nullptr || reference->kind != JsonValue::kObject) return InvalidParams("missing ref");
  const JsonValue* argumentName = JsonObjectMember(argument, "name");
  if (argumentName == nullptr || argumentName->kind != JsonValue::kString)
    return InvalidParams("missing argument name");
  const std::string& name = argumentName->text;
  std::string prefix = JsonMemberText(argument, "value", "");
  std::vector<std::string> values;
  if (name == "context") values = ContextCandidates(prefix);
  if (name == "path") values = PathCandidates(prefix);
  std::string listed;
  for (std::size_t i = 0; i < values.size() && i < kCompletionLimit; ++i) {
    if (i) listed += ',';
    listed += QuoteJsonString(values[i]);
  }
  return JsonRpcOutcome::Result("{\"completion\":{\"values\":[" + listed + "],\"total\":" +
                                std::to_string(values.size()) + ",\"hasMore\":" +
                                (values.size() > kCompletionLimit ? "true" : "false") + "}}");
}
