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
#include "fscommands/shown_names.h"
#include "support/caller_context.h"
#include "support/paths.h"
#include "support/reply_facts.h"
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

// How a resource is read and its reply judged.
enum class ResourceForm { kFile, kContext, kQuery, kTurns };

// The command line a resource URI names, or why it names none (fault).
struct ResourceLine {
  ResourceForm form = ResourceForm::kFile;
  std::string command;
  std::string fault;
};

ResourceLine Faulted(std::string fault) {
  ResourceLine line;
  line.fault = std::move(fault);
  return line;
}

// A name as the listings print it (a control byte as "\xNN", a backslash
// as "\\") and the bytes a printed name stands for: the URI holds the
// bytes, the verbs take the printed spelling back.
std::string PrintedName(const std::string& bytes) { return ShownName(bytes); }
std::string NameOfPrinted(const std::string& printed) { return ReadShownName(printed); }

// The file's bytes as the verbs read them from a <path> element: spelled
// as a listing prints them, a name holding markup inside a CDATA section.
// "" with a fault when no element carries the name.
std::string PathElement(const std::string& bytes, std::string& fault) {
  if (IsBlankPath(bytes)) {
    fault = "the path is empty or blank: a path names a file";
    return "";
  }
  const std::string spelled = PrintedName(bytes);
  if (spelled.find_first_of("<>") == std::string::npos) return "<path>" + spelled + "</path>";
  if (spelled.find("]]>") != std::string::npos) {
    fault = "the path holds \"]]>\" beside markup, which no path element carries";
    return "";
  }
  return "<path><![CDATA[" + spelled + "]]></path>";
}

// The memory command of a context ("<name>") or topic ("<name>/<topic>")
// URI path: the first raw "/" parts the context from the topic, so an
// escaped one stays inside the name it was written in.
ResourceLine ContextLine(const std::string& rest) {
  const std::size_t slash = rest.find('/');
  const UriPathText name = PercentDecodeUri(rest.substr(0, slash));
  const UriPathText topic = PercentDecodeUri(slash == std::string::npos ? std::string() : rest.substr(slash + 1));
  if (!name.fault.empty()) return Faulted(name.fault);
  if (!topic.fault.empty()) return Faulted(topic.fault);
  // The topic is the last field of memory.retrieve, which keeps it whole.
  if (std::string why = SlotRefusal(ArgumentSlot::kMemoryField, name.bytes); !why.empty())
    return Faulted("the context " + why);
  if (std::string why = SlotRefusal(ArgumentSlot::kMemoryTail, topic.bytes); !why.empty())
    return Faulted("the topic " + why);
  ResourceLine line;
  line.form = ResourceForm::kContext;
  line.command = slash == std::string::npos
                     ? std::string("Marrowin memory.browse ") + kMcpIdentity + ", " + name.bytes
                     : std::string("Marrowin memory.retrieve ") + kMcpIdentity + ", " + name.bytes + ", " + topic.bytes;
  return line;
}

// The command line of a resource URI. The scheme is compared without
// regard to case (RFC 3986 3.1); the path is taken as its escapes spell it
// and as nothing else, so one URI names one thing.
ResourceLine ResourceLineOf(const std::string& uri) {
  const std::string scheme = "mrw:";
  if (uri.size() < scheme.size() || ToLowerCopy(uri.substr(0, scheme.size())) != scheme) return Faulted("");
  const std::string path = uri.substr(scheme.size());
  const std::string file = "///file/", query = "///query/", context = "///ctx/";
  ResourceLine line;
  if (path == "///turns") {
    line.form = ResourceForm::kTurns;
    line.command = "fssys:turns";
    return line;
  }
  if (StartsWith(path, query)) {
    const UriPathText text = PercentDecodeUri(path.substr(query.size()));
    if (!text.fault.empty()) return Faulted(text.fault);
    line.form = ResourceForm::kQuery;
    line.command = "?( " + text.bytes + " )";
    return line;
  }
  if (StartsWith(path, context)) return ContextLine(path.substr(context.size()));
  if (!StartsWith(path, file)) return Faulted("");
  const UriPathText name = PercentDecodeUri(path.substr(file.size()));
  if (!name.fault.empty()) return Faulted(name.fault);
  const std::string element = PathElement(name.bytes, line.fault);
  if (element.empty()) return line;
  line.command = "fsvctl:open " + element;
  return line;
}

// The replies of the commands behind a resource that say it is not there.
const char* const kMissReplies[] = {"ERROR: no such file: ", "ERROR: no memory '", "ERROR: no context '"};

bool SaysNotFound(const std::string& output) {
  for (const char* reply : kMissReplies)
    if (StartsWith(output, reply)) return true;
  return false;
}

// The command's reason without "ERROR: " and the line ends after it.
std::string ReasonOf(const std::string& reply) {
  std::string reason = reply.substr(std::string("ERROR: ").size());
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  return reason;
}

// The reply of a resource's command as the answer of resources/read: a
// file's bytes (whatever they begin with) and every other reply that is no
// "ERROR: " are the resource's text; a refusal is the error of its form.
JsonRpcOutcome ReadAnswer(const std::string& uri, ResourceForm form, const std::string& reply, bool bytes) {
  if (bytes || !StartsWith(reply, "ERROR: ")) {
    return JsonRpcOutcome::Result("{\"contents\":[{\"uri\":" + QuoteJsonString(uri) +
                                  ",\"mimeType\":\"text/plain\",\"text\":" + QuoteJsonString(reply) + "}]}");
  }
  switch (form) {
    case ResourceForm::kQuery:
      return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "invalid params: query of " + uri + ": " + ReasonOf(reply));
    case ResourceForm::kTurns:
      return JsonRpcOutcome::Error(kJsonRpcInternalError, "cannot read " + uri + ": " + ReasonOf(reply));
    case ResourceForm::kFile:
    case ResourceForm::kContext:
      break;
  }
  if (SaysNotFound(reply)) return JsonRpcOutcome::Error(kMcpResourceNotFound, "resource not found: " + uri);
  return JsonRpcOutcome::Error(kMcpResourceNotFound, "cannot read " + uri + ": " + ReasonOf(reply));
}

// The text member of params, or nullptr when it is missing or no string.
const std::string* TextParam(const JsonValue* params, const char* name) {
  const JsonValue* value = JsonObjectMember(params, name);
  return value != nullptr && value->kind == JsonValue::kString ? &value->text : nullptr;
}

std::string PromptEntry(const std::string& name, const std::string& description) {
  return "{\"name\":" + QuoteJsonString(name) + ",\"description\":" + QuoteJsonString(description) + "}";
}

}  // namespace

UriPathText PercentDecodeUri(const std::string& text) {
  UriPathText decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      decoded.fault = "a NUL byte names nothing";
      return decoded;
    }
    if (text[i] != '%') {
      decoded.bytes += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      decoded.fault = "bad escape \"" + text.substr(i, 3) + "\": a \"%\" is followed by two hex digits (a \"%\" itself is %25)";
      return decoded;
    }
    if (high == 0 && low == 0) {
      decoded.fault = "\"%00\" names nothing: no name holds a NUL byte";
      return decoded;
    }
    decoded.bytes += static_cast<char>(high * 16 + low);
    i += 2;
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
      // The URI holds the name's bytes, escaped as RFC 3986 asks.
      const std::string name = NameOfPrinted(std::string(paths[i]));
      const std::string where = base.empty() ? name : FullPathName(JoinPath(base, name));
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
  const ResourceLine line = ResourceLineOf(*uri);
  if (line.command.empty()) {
    return JsonRpcOutcome::Error(kJsonRpcInvalidParams,
                                 line.fault.empty() ? "unknown resource uri: " + *uri
                                                    : "invalid params: " + *uri + ": " + line.fault);
  }
  const std::string reply =
      line.form == ResourceForm::kQuery ? CallMcpRecordQuery(line.command) : CallMcpBridge(line.command);
  return ReadAnswer(*uri, line.form, reply, TakeReplyFacts(reply).bytes);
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
    if (!TakeReplyFacts(text).bytes && SaysNotFound(text)) return JsonRpcOutcome::Error(kJsonRpcInvalidParams, "unknown prompt: " + name);
  }
  return JsonRpcOutcome::Result("{\"description\":" + QuoteJsonString("Marrowin: " + name) +
                                ",\"messages\":[{\"role\":\"user\",\"content\":{\"type\":\"text\",\"text\":" +
                                QuoteJsonString(text) + "}}]}");
}
