#include "agentproto/mcp_resources.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agentproto/json_rpc.h"
#include "agentproto/mcp_bridge.h"
#include "agentproto/mcp_methods.h"
#include "agentproto/mcp_tool_table.h"
#include "configurator/catalogue.h"
#include "support/caller_context.h"
#include "support/paths.h"
#include "support/text.h"

namespace {

const char kPrefix[] = "mrw:///";
const char kEmDashGap[] = " \xe2\x80\x94 ";

bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

void AppendResourceEntry(std::string& out, const std::string& uri, std::string_view name) {
  out += "{\"uri\":";
  out += QuoteJsonString(uri);
  out += ",\"name\":";
  out += QuoteJsonString(std::string(name));
  out += ",\"mimeType\":\"text/plain\"}";
}

// The paths of fsstat:paths output ("<state>\t<path>" lines), as views into
// the text.
std::vector<std::string_view> FilePaths(const std::string& output) {
  std::vector<std::string_view> paths;
  std::string_view rest(output);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && tab + 1 < line.size()) paths.push_back(line.substr(tab + 1));
  }
  return paths;
}

// An absolute folder as a listing's header spells it, one trailing "/"
// dropped; "" for anything else.
std::string AbsoluteFolder(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return !folder.empty() && folder.front() == '/' ? folder : std::string();
}

// The two folders the header of an fsstat:paths listing names: the root of
// the store it lists and the folder its names start from (the caller's
// folder inside a project; "" when the names are store paths). Each "" when
// not absolute.
struct ListingFolders {
  std::string root;
  std::string namesFrom;
};

// Whether the folder is the root or lies below it, as the text spells both.
bool LiesIn(const std::string& folder, const std::string& root) {
  if (root == "/") return !folder.empty() && folder.front() == '/';
  return StartsWith(folder, root) && (folder.size() == root.size() || folder[root.size()] == '/');
}

// The folders of the header of `fsstat:paths <glob>` output:
//   OK: <n> file(s) in <root>[  (names from <folder>)][  matching <glob>]  (f = file, t = tombstoned)
// A folder's names may hold blanks, bytes that are not UTF-8 and the words of
// the clauses among them, so the header is read from its two known ends and
// never cut at a blank: the names clause is the one whose folder lies in the
// root before it (the caller's folder lies in its project), else, for a root
// spelled through a link, the first whose folder is absolute.
ListingFolders FoldersOf(const std::string& output, const std::string& glob) {
  ListingFolders folders;
  if (!StartsWith(output, "OK: ")) return folders;
  std::size_t from = 4;
  while (from < output.size() && output[from] >= '0' && output[from] <= '9') ++from;
  const std::string opening = " file(s) in ";
  if (output.compare(from, opening.size(), opening) != 0) return folders;
  from += opening.size();
  const std::string tail = (glob.empty() ? std::string() : "  matching " + glob) + "  (f = file, t = tombstoned)\n";
  const std::size_t end = output.find(tail, from);
  if (end == std::string::npos) return folders;
  const std::string body = output.substr(from, end - from);
  const std::string clause = "  (names from ";
  std::size_t named = std::string::npos;
  if (!body.empty() && body.back() == ')') {
    for (std::size_t at = body.find(clause); at != std::string::npos; at = body.find(clause, at + 1)) {
      const std::size_t start = at + clause.size();
      const std::string folder = body.substr(start, body.size() - 1 - start);
      if (LiesIn(folder, body.substr(0, at))) {
        named = at;
        break;
      }
      if (named == std::string::npos && StartsWith(folder, "/")) named = at;
    }
  }
  if (named == std::string::npos) {
    folders.root = AbsoluteFolder(body);
    return folders;
  }
  folders.root = AbsoluteFolder(body.substr(0, named));
  const std::size_t start = named + clause.size();
  folders.namesFrom = AbsoluteFolder(body.substr(start, body.size() - 1 - start));
  return folders;
}

// The folder the names of a whole fsstat:paths listing start from: the one
// its header names in "(names from <folder>)", else its root; "" when it
// names neither as an absolute path.
std::string ListingBase(const std::string& output) {
  const ListingFolders folders = FoldersOf(output, "");
  return folders.namesFrom.empty() ? folders.root : folders.namesFrom;
}

// Stored action records are the files "action_<name>.md" at the root of
// the store the caller works in (its project, else the active store),
// whatever folder of it the caller is in, where promotion writes them and
// replay reads them: the prompts list and read them from that root, where a
// name is a store path. The header of a listing the caller gets names the
// root (the folder ActionRecordsOf, interpreter/caller_place.h, runs such
// lines from in the resident); a caller outside every project names files
// by their store paths already, so its own folder serves.
const char kActionGlob[] = "action_*.md";

std::string ActionFileName(const std::string& name) { return "action_" + name + ".md"; }

// The line's output as it runs from the root that `listing` (the output of
// `fsstat:paths <glob>` the caller got) lists, when its names start from
// another folder; else the output as the caller's own.
std::string CallAtListedRoot(const std::string& listing, const std::string& glob, const std::string& line) {
  const ListingFolders folders = FoldersOf(listing, glob);
  if (folders.namesFrom.empty() || folders.root.empty()) return CallMcpBridge(line);
  const CallerContext::FolderScope atRoot(folders.root);
  return CallMcpBridge(line);
}

std::vector<std::string> ContextNames() {
  std::vector<std::string> names;
  for (const std::string& line :
       SplitOutputLines(CallMcpBridge(std::string("Marrowin memory.contexts ") + kMcpIdentity))) {
    if (line.size() < 3 || line[0] != ' ') continue;
    std::size_t gap = line.find(kEmDashGap);
    if (gap == std::string::npos || gap < 2) continue;
    std::string name = line.substr(2, gap - 2);
    if (!name.empty() && name[0] != '(') names.push_back(name);
  }
  return names;
}

// The decimal number at the start of the cursor's text; 0 without one.
std::size_t CursorStart(const JsonValue* params) {
  std::string text = JsonMemberText(params, "cursor", "");
  std::size_t start = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    start = start > (SIZE_MAX - 9) / 10 ? SIZE_MAX : start * 10 + static_cast<std::size_t>(c - '0');
  }
  return start;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two bytes after "%" as a hexadecimal number: a leading blank skipped,
// a sign taken, then digits up to the first other byte; none give 0.
unsigned char HexPair(char first, char second) {
  const char pair[2] = {first, second};
  std::size_t i = 0;
  if (pair[i] == ' ') ++i;
  bool negative = false;
  if (i < 2 && (pair[i] == '-' || pair[i] == '+')) negative = pair[i++] == '-';
  int value = 0;
  for (; i < 2 && HexDigit(pair[i]) >= 0; ++i) value = value * 16 + HexDigit(pair[i]);
  return static_cast<unsigned char>(negative ? -value : value);
}

// The replies of the commands behind a resource that say it does not exist.
const char* const kNotFoundReplies[] = {"ERROR: no such file: ", "ERROR: no memory '"};

bool SaysNotFound(const std::string& output) {
  for (const char* reply : kNotFoundReplies)
    if (StartsWith(output, reply)) return true;
  return false;
}

// The text member of params, or nullptr when it is missing or no string.
const std::string* TextParam(const JsonValue* params, const char* name) {
  const JsonValue* value = JsonObjectMember(params, name);
  return value != nullptr && value->kind == JsonValue::kString ? &value->text : nullptr;
}

// The command line of a file or memory resource whose slots are spelled out
// (no escapes left), or "" when a slot holds what the command line cannot
// carry as one value.
std::string SlotCommand(bool isFile, const std::string& rest, bool decode) {
  if (isFile) {
    const std::string path = decode ? UriPathDecode(rest) : rest;
    if (!SlotRefusal(ArgumentSlot::kPathElement, path).empty()) return "";
    return "fsvctl:open <path>" + path + "</path>";
  }
  // The first raw "/" parts the context from the topic, so an escaped one
  // stays inside the name it was written in.
  const std::size_t slash = rest.find('/');
  std::string name = rest.substr(0, slash);
  std::string topic = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  if (decode) {
    name = UriPathDecode(name);
    topic = UriPathDecode(topic);
  }
  // The topic is the last field of memory.retrieve, which keeps it whole.
  if (!SlotRefusal(ArgumentSlot::kMemoryField, name).empty() ||
      !SlotRefusal(ArgumentSlot::kMemoryTail, topic).empty())
    return "";
  if (slash == std::string::npos)
    return std::string("Marrowin memory.browse ") + kMcpIdentity + ", " + name;
  return std::string("Marrowin memory.retrieve ") + kMcpIdentity + ", " + name + ", " + topic;
}

// The command lines a resource URI may name, tried in order: the URI read as
// RFC 3986 spells it (escapes decoded) first, then, where that differs, the
// URI taken as raw bytes, which older listings handed out and which a name
// like "100%.txt" or "a%20b" written raw still means. A spelling whose slots
// the command line could not carry is left out; none at all is a URI of no
// form of ours.
std::vector<std::string> ResourceCommands(const std::string& uri) {
  const std::string file = std::string(kPrefix) + "file/";
  const std::string query = std::string(kPrefix) + "query/";
  const std::string context = std::string(kPrefix) + "ctx/";
  if (uri == std::string(kPrefix) + "turns") return {"fssys:turns"};
  if (StartsWith(uri, query)) return {"?( " + PercentDecodeUri(uri.substr(query.size())) + " )"};
  const bool isFile = StartsWith(uri, file);
  if (!isFile && !StartsWith(uri, context)) return {};
  const std::string rest = uri.substr((isFile ? file : context).size());
  std::vector<std::string> commands;
  for (bool decode : {true, false}) {
    std::string command = SlotCommand(isFile, rest, decode);
    if (!command.empty() && (commands.empty() || commands.front() != command)) commands.push_back(command);
  }
  return commands;
}

std::string PromptEntry(const std::string& name, const std::string& description) {
  return "{\"name\":" + QuoteJsonString(name) + ",\"description\":" + QuoteJsonString(description) + "}";
}

}  // namespace

std::string PercentDecodeUri(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(HexPair(text[i + 1], text[i + 2]));
      i += 2;
    } else {
      decoded += text[i] == '+' ? ' ' : text[i];
    }
  }
  return decoded;
}

JsonRpcOutcome McpResourcesList(const JsonValue* params) {
  // Files come first; the contexts are asked for only when the page reaches
  // past the files (a page within them has a next page whatever they are).
  // A file's URI holds its absolute path, so it reads back from any door
  // whatever folder the reader works in, spelled as RFC 3986 asks (escaped
  // UTF-8), so a client that normalises the URI reads the same file; the
  // name is the one the listing prints.
  const std::string listing = CallMcpBridge("fsstat:paths");
  const std::vector<std::string_view> paths = FilePaths(listing);
  const std::string base = ListingBase(listing);
  const std::size_t start = CursorStart(params);
  std::vector<std::string> contexts;
  if (start >= paths.size() || paths.size() - start <= kResourcePageSize) contexts = ContextNames();
  const std::size_t total = paths.size() + contexts.size();
  const std::size_t first = std::min(start, total);
  const std::size_t end = std::min(first + kResourcePageSize, total);
  std::string result = "{\"resources\":[";
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) result += ',';
    if (i < paths.size()) {
      // A name from inside a project may climb ("../top.md"): the URI holds
      // where it lands.
      const std::string where =
          base.empty() ? std::string(paths[i]) : FullPathName(JoinPath(base, std::string(paths[i])));
      AppendResourceEntry(result, kPrefix + std::string("file/") + UriPathEncode(where, UriPathPart::kPath), paths[i]);
    } else {
      const std::string& name = contexts[i - paths.size()];
      AppendResourceEntry(result, kPrefix + std::string("ctx/") + UriPathEncode(name, UriPathPart::kSegment),
                          "context: " + name);
    }
  }
  result += "]";
  if (end < total) result += ",\"nextCursor\":\"" + std::to_string(end) + "\"";
  return JsonRpcOutcome::Result(result + "}");
}

JsonRpcOutcome McpResourceTemplatesList(const JsonValue*) {
  static const char* const kTemplates[][2] = {
      {"mrw:///file/{path}", "versioned file"},
      {"mrw:///ctx/{context}", "memory context (topics)"},
      {"mrw:///ctx/{context}/{topic}", "memo topic"},
      {"mrw:///query/{expr}", "?( ) query result"},
      {"mrw:///turns", "turn ring"},
  };
  std::string result = "{\"resourceTemplates\":[";
  for (const auto& row : kTemplates) {
    if (&row != &kTemplates[0]) result += ",";
    result += "{\"uriTemplate\":" + QuoteJsonString(row[0]) + ",\"name\":" + QuoteJsonString(row[1]) +
              ",\"mimeType\":\"text/plain\"}";
  }
  return JsonRpcOutcome::Result(result + "]}");
}

JsonRpcOutcome McpResourcesRead(const JsonValue* params) {
  const std::string* uri = TextParam(params, "uri");
  if (uri == nullptr) return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "invalid params: missing uri");
  const std::vector<std::string> commands = ResourceCommands(*uri);
  if (commands.empty()) return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "unknown resource uri: " + *uri);
  std::string output;
  for (const std::string& command : commands) {
    output = StartsWith(command, "?( ") ? CallMcpRecordQuery(command) : CallMcpBridge(command);
    if (!SaysNotFound(output)) break;
  }
  if (SaysNotFound(output)) return JsonRpcOutcome::Error(kMcpResourceNotFound, "resource not found: " + *uri);
  return JsonRpcOutcome::Result("{\"contents\":[{\"uri\":" + QuoteJsonString(*uri) +
                                ",\"mimeType\":\"text/plain\",\"text\":" + QuoteJsonString(output) + "}]}");
}

JsonRpcOutcome McpResourceSubscription(const JsonValue* params) {
  if (TextParam(params, "uri") == nullptr)
    return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "invalid params: missing uri");
  return JsonRpcOutcome::Result("{}");
}

JsonRpcOutcome McpPromptsList(const JsonValue*) {
  std::vector<std::string> entries;
  for (int i = 0; i < SkillCount(); ++i) entries.push_back(PromptEntry(SkillNameAt(i), SkillDescriptionAt(i)));
  for (int i = 0; i < PromptCount(); ++i) entries.push_back(PromptEntry(PromptNameAt(i), PromptDescriptionAt(i)));
  entries.push_back(PromptEntry(
      "mrw.manual", "The generated Marrowin command manual (every capability, self-documenting)."));
  const std::string paths = std::string("fsstat:paths ") + kActionGlob;
  const std::string listed = CallMcpBridge(paths);
  const std::string actions =
      FoldersOf(listed, kActionGlob).namesFrom.empty() ? listed : CallAtListedRoot(listed, kActionGlob, paths);
  for (const std::string& line : SplitOutputLines(actions)) {
    std::size_t tab = line.find('\t');
    if (tab == std::string::npos || line.find("  t  ") != std::string::npos) continue;
    std::string path = line.substr(tab + 1);
    if (!StartsWith(path, "action_") || path.size() <= 10) continue;
    entries.push_back(PromptEntry(path.substr(7, path.size() - 10), "stored action record (replayable command sequence)"));
  }
  std::string result = "{\"prompts\":[";
  for (std::size_t i = 0; i < entries.size(); ++i) result += (i > 0 ? "," : "") + entries[i];
  return JsonRpcOutcome::Result(result + "]}");
}

JsonRpcOutcome McpPromptsGet(const JsonValue* params) {
  const std::string* given = TextParam(params, "name");
  if (given == nullptr) return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "invalid params: missing prompt name");
  const std::string& name = *given;
  std::string text = SkillTextByName(name);
  if (text.empty()) text = PromptBodyByName(name);
  if (text.empty() && name == "mrw.manual") text = CallMcpBridge("fssys:help");
  // Else a stored action record; a name no file could have names none.
  if (text.empty()) {
    if (name.empty() || !SlotRefusal(ArgumentSlot::kName, name).empty())
      return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "unknown prompt: " + name);
    const std::string file = ActionFileName(name);
    text = CallAtListedRoot(CallMcpBridge("fsstat:paths " + file), file, "fs:cat " + file);
    if (SaysNotFound(text)) return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "unknown prompt: " + name);
  }
  return JsonRpcOutcome::Result("{\"description\":" + QuoteJsonString("Marrowin: " + name) +
                                ",\"messages\":[{\"role\":\"user\",\"content\":{\"type\":\"text\",\"text\":" +
                                QuoteJsonString(text) + "}}]}");
}
