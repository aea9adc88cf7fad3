#include "agentproto/mcp_tool_table.h"

#include "interpreter/typed_words.h"
#include "support/markup.h"
#include "support/paths.h"

namespace {

using Lines = std::vector<std::string>;

std::string Arg(const JsonValue* arguments, const char* name) { return GetToolArgument(arguments, name, ""); }

bool On(const JsonValue* arguments, const char* name) { return Arg(arguments, name) == "true"; }

// A memory verb's line: the identity, then each field after ", ". The verb
// parts its fields at commas, so each argument's slot in the table below
// says where it stands: kMemoryTail only for the field the verb keeps whole
// (its last), kMemoryList for a field written in braces, kMemoryField for
// every other.
std::string MemoryLine(const std::string& verb, const std::vector<std::string>& fields) {
  std::string line = verb + " " + McpMemoryIdentity;
  for (const std::string& field : fields) line += ", " + field;
  return MemoryCommandPrefix(line);
}

std::string Braced(const std::string& text) { return "{" + text + "}"; }

Lines McpToolRun(const JsonValue* a) { return {Arg(a, "command")}; }

Lines McpToolClaudeDoctor(const JsonValue* a) { return {std::string("claude.doctor") + (On(a, "fix") ? " --fix" : "")}; }

Lines McpToolClaudeShow(const JsonValue* a) {
  std::string section = Arg(a, "section");
  return {section.empty() ? "claude.show" : "claude.show " + section};
}

Lines McpToolClaudeStatus(const JsonValue*) { return {"claude.status"}; }

Lines McpToolClaudeSetup(const JsonValue* a) {
  return {std::string("claude.setup") + (On(a, "apply") ? " --apply" : "")};
}

Lines McpToolConfigModules(const JsonValue*) { return {"config.modules --json"}; }

Lines McpToolConfigDescribe(const JsonValue* a) { return {"config.describe " + Arg(a, "module") + " --json"}; }

Lines McpToolCallsignsList(const JsonValue*) { return {"callsigns.list"}; }

Lines McpToolCallsignsCreate(const JsonValue* a) {
  std::string line = "callsigns.create " + Arg(a, "name");
  for (const char* option : {"role", "personality", "skills", "contexts"}) {
    std::string value = Arg(a, option);
    if (!value.empty()) line += std::string(" --") + option + "=" + QuoteToolArgument(value);
  }
  if (On(a, "apply")) line += " --apply";
  return {line};
}

Lines McpToolFind(const JsonValue* a) {
  std::string name = Arg(a, "name"), keyword = Arg(a, "keyword");
  std::string query;
  if (!name.empty()) query = "path(\"" + name + "\")";
  if (!keyword.empty()) query += (query.empty() ? "" : " && ") + std::string("keywords(\"") + keyword + "\")";
  if (query.empty()) query = "path(\"*\")";
  return {"?( " + query + " )"};
}

Lines McpToolFsRead(const JsonValue* a) { return {"fs:cat " + TypedWordText(Arg(a, "path"))}; }

Lines McpToolFsList(const JsonValue* a) {
  std::string glob = Arg(a, "glob");
  return {glob.empty() ? "fsstat:paths" : "fsstat:paths " + glob};
}

Lines McpToolFsRemove(const JsonValue* a) { return {"fs:rm " + TypedWordText(Arg(a, "path"))}; }

Lines McpToolFsMove(const JsonValue* a) {
  return {"fs:move " + TypedWordText(Arg(a, "src")) + " " + TypedWordText(Arg(a, "dst"))};
}

Lines McpToolFsRestore(const JsonValue* a) { return {"fs:restore " + TypedWordText(Arg(a, "path"))}; }

Lines McpToolVcLog(const JsonValue* a) { return {"fsvctl:log <path>" + Arg(a, "path") + "</path>"}; }

Lines McpToolVcDiff(const JsonValue* a) {
  std::string path = Arg(a, "path"), first = Arg(a, "a"), second = Arg(a, "b");
  if (path.empty()) return {"fsvctl:diff <a>" + first + "</a><b>" + second + "</b>"};
  std::string line = "fsvctl:diff <path>" + path + "</path><a>" + first + "</a>";
  if (!second.empty()) line += "<b>" + second + "</b>";
  return {line};
}

Lines McpToolVcRevert(const JsonValue* a) {
  return {"fsvctl:revert <path>" + Arg(a, "path") + "</path><version>" + Arg(a, "version") + "</version>"};
}

Lines McpToolVcOpenVersion(const JsonValue* a) {
  return {"fsvctl:open <path>" + Arg(a, "path") + "</path><version>" + Arg(a, "version") + "</version>"};
}

Lines McpToolStoresList(const JsonValue*) { return {"fsstat:stores"}; }

Lines McpToolEnroll(const JsonValue* a) { return {"Marrowin EnrollVersionControl " + Arg(a, "directory")}; }

Lines McpToolMemoryContexts(const JsonValue*) { return {MemoryLine("contexts", {})}; }

Lines McpToolMemoryBrowse(const JsonValue* a) { return {MemoryLine("browse", {Arg(a, "context")})}; }

Lines McpToolMemoryAdd(const JsonValue* a) {
  return {MemoryLine("add", {Braced(Arg(a, "context")), Arg(a, "topic"), Braced(Arg(a, "keywords")),
                             WrapInCdata(Arg(a, "content"))})};
}

Lines McpToolMemoryAddMemo(const JsonValue* a) {
  return {MemoryLine("addmemo", {Braced(Arg(a, "context")), Arg(a, "topic"), Braced(Arg(a, "keywords")),
                                 Arg(a, "props"), WrapInCdata(Arg(a, "content"))})};
}

Lines McpToolMemoryMemos(const JsonValue* a) { return {MemoryLine("memos", {Arg(a, "context"), Arg(a, "topic")})}; }

Lines McpToolMemoryGetMemo(const JsonValue* a) {
  return {MemoryLine("getmemo", {Arg(a, "context"), Arg(a, "topic"), Arg(a, "n")})};
}

Lines McpToolMemoryRetrieve(const JsonValue* a) {
  return {MemoryLine("retrieve", {Arg(a, "context"), Arg(a, "topic")})};
}

Lines McpToolMemoryKeywords(const JsonValue* a) {
  return {MemoryLine("keywords", {Arg(a, "context"), Arg(a, "keyword")})};
}

Lines McpToolMemoryDeleteMemo(const JsonValue* a) {
  return {MemoryLine("deletememo", {Arg(a, "context"), Arg(a, "topic"), Arg(a, "n")})};
}

Lines McpToolMemoryDelete(const JsonValue* a) { return {MemoryLine("delete", {Arg(a, "context"), Arg(a, "topic")})}; }

Lines McpToolTurns(const JsonValue*) { return {"fssys:turns"}; }

using S = ArgumentSlot;

// Schemas are written exactly as listed: compact, "type", "properties" and
// "required" in that order, descriptions raw.
#define MW_OBJ(props) "{\"type\":\"object\",\"properties\":{" props "}}"
#define MW_OBJ_REQ(props, req) "{\"type\":\"object\",\"properties\":{" props "},\"required\":[" req "]}"
#define MW_STR(name) "\"" name "\":{\"type\":\"string\"}"
#define MW_STR_D(name, desc) "\"" name "\":{\"type\":\"string\",\"description\":\"" desc "\"}"

constexpr const char* kMemoryTypes =
    "procedure, history, preference, note, example, foundation, protocol, usage, decision, constraint, reference, "
    "state, lesson, warning, design, todo";

}  // namespace

const McpToolRow McpToolTable[kMcpToolCount] = {
    {"mrw.run",
     "Run ANY Marrowin command line verbatim — the whole grammar: fs:/fsraw:/fsvctl:/fsmk:/fslock:/fsstat:/fssys:, "
     "Marrowin <natural language>, ?( expr ) queries. The universal escape hatch.",
     MW_OBJ_REQ(MW_STR_D("command", "one command line, e.g. 'fs:cat src/x.cpp' or 'Marrowin write a.md content: hi'"),
                "\"command\""),
     McpToolRun, false, {{"command", S::kAny}}},
    {"mrw.query",
     "Query resident records by glob — ONE field(\"glob\") shape, e.g. path(\"*.cpp\") / topics(\"loom*\") / a bare "
     "\"glob\". Richer needs -> mrw.run with fsstat:paths or the find tool.",
     MW_OBJ_REQ(MW_STR_D("expr", "field(\\\"glob\\\") — path/name/topics/keywords — or a bare \\\"glob\\\""),
                "\"expr\""),
     nullptr, false, {}},
    {"mrw.script",
     "NOT available over the MCP lane — v2 scripts live in the grammar front-end's live turn. Returns guidance; run "
     "discrete mrw.run commands instead.",
     MW_OBJ_REQ(MW_STR("source"), "\"source\""), nullptr, false, {}},
    {"claude.doctor",
     "Health-check the Claude Code integration (skills always-load, MCP, boot, CLAUDE.md) — a POST-style screen with "
     "a one-command fix for anything red. Read-only unless fix=true.",
     MW_OBJ("\"fix\":{\"type\":\"boolean\",\"description\":\"apply green-safe fixes\"}"), McpToolClaudeDoctor, false,
     {}},
    {"claude.show",
     "Assemble + print EXACTLY what Claude will load next session: global+project CLAUDE.md, skills in load order, "
     "the SessionStart hook, MCP, and the context loadout.",
     MW_OBJ(MW_STR_D("section", "optional: global|project|skills|hooks|mcp|loadout")), McpToolClaudeShow, false,
     {{"section", S::kName}}},
    {"claude.status",
     "One-line Claude Code integration rollup: skills loaded, MCP, boot, hook mode, resident — for headers and "
     "scripts.",
     MW_OBJ(""), McpToolClaudeStatus, false, {}},
    {"claude.setup",
     "One-command full setup/repair of the Claude Code integration (skills sync, CLAUDE.md heal, MCP, boot, "
     "skillifier). PREVIEW by default; pass apply=true to commit. Idempotent, green-safe.",
     MW_OBJ("\"apply\":{\"type\":\"boolean\",\"description\":\"commit (default: preview only)\"}"),
     McpToolClaudeSetup, false, {}},
    {"config.modules",
     "List the configurator platform's registered modules by category — runtimes (claude fully built; "
     "openclaw/hermes stubs), named agents (callsigns), memory local vs SaaS. Machine-readable.",
     MW_OBJ(""), McpToolConfigModules, false, {}},
    {"config.describe",
     "Describe a module's verbs + params — the self-describing surface an agent introspects before driving it.",
     MW_OBJ_REQ(MW_STR_D("module", "module id, e.g. claude | callsigns | Marrowin-memory"), "\"module\""),
     McpToolConfigDescribe, false, {{"module", S::kName}}},
    {"callsigns.list", "The named-agent crew roster: each callsign with its wad / memory-context / inbox state.",
     MW_OBJ(""), McpToolCallsignsList, false, {}},
    {"callsigns.create",
     "Create a NAMED AGENT (an Marrowin CallSign): roster entry + home + .bot_wad.md identity card + seeded memory "
     "context. Memory + version control are a given. PREVIEW by default; apply=true commits.",
     MW_OBJ_REQ(MW_STR("name") "," MW_STR("role") "," MW_STR("personality") "," MW_STR_D(
                    "skills", "comma-separated skill names") "," MW_STR_D("contexts",
                                                                          "comma-separated memory contexts to recall")
                    ",\"apply\":{\"type\":\"boolean\"}",
                "\"name\""),
     McpToolCallsignsCreate, false,
     {{"name", S::kName}, {"role", S::kQuoted}, {"personality", S::kQuoted}, {"skills", S::kQuoted},
      {"contexts", S::kQuoted}}},
    {"find",
     "Find files by NAME and/or KEYWORD — the everyday code search, usually the FIRST tool to reach for. Both = "
     "intersect (path AND keywords). Instant RAM walk over your project's store; the paths it prints read back "
     "as they are.",
     MW_OBJ(MW_STR_D("name", "filename/path glob, e.g. *node* or *.cpp") "," MW_STR_D(
         "keyword", "keyword glob to intersect, e.g. *spawn*")),
     McpToolFind, true, {{"name", S::kGlob}, {"keyword", S::kGlob}}},
    {"fs.read", "Read the latest bytes of a versioned file.", MW_OBJ_REQ(MW_STR("path"), "\"path\""), McpToolFsRead,
     false, {{"path", S::kTypedPath}}},
    {"fs.write", "Create-or-update a versioned file (auto-versions). Multi-line content is fine.",
     MW_OBJ_REQ(MW_STR("path") "," MW_STR("content"), "\"path\",\"content\""), nullptr, false, {}},
    {"fs.list",
     "Flat listing of your project (else the active store): type, current version, name as fs.read takes it. "
     "Optional glob.",
     MW_OBJ(MW_STR_D("glob", "optional path glob e.g. *.cpp")), McpToolFsList, false, {{"glob", S::kText}}},
    {"fs.remove", "Versioned delete (tombstone; recoverable via fs.restore).", MW_OBJ_REQ(MW_STR("path"), "\"path\""),
     McpToolFsRemove, false, {{"path", S::kTypedPath}}},
    {"fs.move", "Move/rename (history follows; tombstone at the old path).",
     MW_OBJ_REQ(MW_STR("src") "," MW_STR("dst"), "\"src\",\"dst\""), McpToolFsMove, false,
     {{"src", S::kTypedPath}, {"dst", S::kTypedPath}}},
    {"fs.restore", "Un-delete a tombstoned file.", MW_OBJ_REQ(MW_STR("path"), "\"path\""), McpToolFsRestore, false,
     {{"path", S::kTypedPath}}},
    {"vc.log", "The full version chain of a file: vN, author, datestamp, size.",
     MW_OBJ_REQ(MW_STR("path"), "\"path\""), McpToolVcLog, false, {{"path", S::kPathElement}}},
    {"vc.diff", "Diff two files, or two VERSIONS of one file (pass path + a/b as version numbers).",
     MW_OBJ_REQ(MW_STR("path") "," MW_STR("a") "," MW_STR("b"), "\"a\""), McpToolVcDiff, false,
     {{"path", S::kElement}, {"a", S::kElement}, {"b", S::kElement}}},
    {"vc.revert", "Revert a file to an earlier version (append-only; old bytes re-committed as a new version).",
     MW_OBJ_REQ(MW_STR("path") "," MW_STR("version"), "\"path\",\"version\""), McpToolVcRevert, false,
     {{"path", S::kPathElement}, {"version", S::kElement}}},
    {"vc.open_version", "Read a specific historical version's bytes (non-mutating).",
     MW_OBJ_REQ(MW_STR("path") "," MW_STR("version"), "\"path\",\"version\""), McpToolVcOpenVersion, false,
     {{"path", S::kPathElement}, {"version", S::kElement}}},
    {"stores.list", "List every filesystem under version control + the active one.", MW_OBJ(""), McpToolStoresList,
     false, {}},
    {"enroll", "Put a directory under automatic version control.", MW_OBJ_REQ(MW_STR("directory"), "\"directory\""),
     McpToolEnroll, false, {{"directory", S::kPath}}},
    {"memory.contexts",
     "YOUR MEMORY, kept in separate buckets (contexts). List them. The whole memory.* family is your EXTENDED MEMORY "
     "— REMEMBER things here to offload them from your working context now and recall them later, keeping your "
     "window lean.",
     MW_OBJ(""), McpToolMemoryContexts, false, {}},
    {"memory.browse", "See what you remember in a context — the topics stored there.",
     MW_OBJ_REQ(MW_STR("context"), "\"context\""), McpToolMemoryBrowse, false, {{"context", S::kMemoryField}}},
    {"memory.add",
     "Start a topic in your context: remember something under a NEW topic (its first memo). A topic is a list of "
     "memos — to add MORE, use memory.addmemo (append another ref). Re-adding an existing topic re-seeds it, so "
     "reach for addmemo to accumulate. Recall by topic is a deterministic lookup (you hold the address); "
     "memory.keywords is the fallback when you don't know the topic.",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("topic") "," MW_STR_D("keywords", "space/comma separated") "," MW_STR(
                    "content"),
                "\"context\",\"topic\",\"content\""),
     McpToolMemoryAdd, false,
     {{"context", S::kMemoryField}, {"topic", S::kMemoryField}, {"keywords", S::kMemoryList}}},
    {"memory.addmemo",
     "APPEND a typed memo to a topic (the topic is a list; this adds to it without replacing). props = the memo TYPE "
     "bitmask by name, |-combined (e.g. \"decision|design\"), or empty for untyped. A memo can carry several types "
     "at once. Valid types: procedure, history, preference, note, example, foundation, protocol, usage, decision, "
     "constraint, reference, state, lesson, warning, design, todo.",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("topic") "," MW_STR_D("keywords", "space/comma separated") "," MW_STR_D(
                    "props",
                    "memo types, |-combined; one of: procedure, history, preference, note, example, foundation, "
                    "protocol, usage, decision, constraint, reference, state, lesson, warning, design, "
                    "todo") "," MW_STR("content"),
                "\"context\",\"topic\",\"content\""),
     McpToolMemoryAddMemo, false,
     {{"context", S::kMemoryField}, {"topic", S::kMemoryField}, {"keywords", S::kMemoryList},
      {"props", S::kMemoryField}}},
    {"memory.memos",
     "List a topic's memo list: position, type(s), and the first line of each. Cull by type here, then pull the one "
     "you want with memory.getmemo.",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("topic"), "\"context\",\"topic\""), McpToolMemoryMemos, false,
     {{"context", S::kMemoryField}, {"topic", S::kMemoryTail}}},
    {"memory.getmemo", "Read ONE memo (whole) from a topic by its 1-based position, with its type(s).",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("topic") ",\"n\":{\"type\":\"integer\",\"description\":\"1-based memo "
                                                       "index\"}",
                "\"context\",\"topic\",\"n\""),
     McpToolMemoryGetMemo, false,
     {{"context", S::kMemoryField}, {"topic", S::kMemoryField}, {"n", S::kMemoryTail}}},
    {"memory.retrieve", "Recall a whole topic back into context (all its memos, concatenated).",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("topic"), "\"context\",\"topic\""), McpToolMemoryRetrieve, false,
     {{"context", S::kMemoryField}, {"topic", S::kMemoryTail}}},
    {"memory.keywords",
     "Recall BY ASSOCIATION — the fallback for when you DON'T already know the topic. Give a keyword, get back the "
     "matching memos (topic#n + their types) and related terms; then getmemo the one you want. If you already know "
     "the topic, retrieve/getmemo is a direct, deterministic lookup — no need to search.",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("keyword"), "\"context\",\"keyword\""), McpToolMemoryKeywords, false,
     {{"context", S::kMemoryField}, {"keyword", S::kMemoryTail}}},
    {"memory.deletememo",
     "Remove ONE memo from a topic by its 1-based position (append order). The topic dies with its last memo; the "
     "previous file is kept at data.mem.last.",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("topic") ",\"n\":{\"type\":\"integer\",\"description\":\"1-based memo "
                                                       "index\"}",
                "\"context\",\"topic\",\"n\""),
     McpToolMemoryDeleteMemo, false,
     {{"context", S::kMemoryField}, {"topic", S::kMemoryField}, {"n", S::kMemoryTail}}},
    {"memory.delete",
     "Forget a whole topic (delete it and all its memos). The previous file is kept at data.mem.last.",
     MW_OBJ_REQ(MW_STR("context") "," MW_STR("topic"), "\"context\",\"topic\""), McpToolMemoryDelete, false,
     {{"context", S::kMemoryField}, {"topic", S::kMemoryTail}}},
    {"turns", "The interpreter turn ring: seq, ts, command, token counts.", MW_OBJ(""), McpToolTurns, false, {}},
};

const McpToolRow* FindMcpTool(const std::string& name) {
  for (const McpToolRow& row : McpToolTable)
    if (name == row.name) return &row;
  return nullptr;
}

std::string GetToolArgument(const JsonValue* arguments, const std::string& name, const std::string& fallback) {
  return JsonMemberText(arguments, name, fallback);
}

std::string QuoteToolArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') {
      quoted += "\"'\"'\"";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

std::string MemoryCommandPrefix(const std::string& rest) { return "Marrowin memory." + rest; }

std::string SlotRefusal(ArgumentSlot slot, const std::string& value) {
  if (slot == ArgumentSlot::kAny) return "";
  if ((slot == ArgumentSlot::kPath || slot == ArgumentSlot::kTypedPath || slot == ArgumentSlot::kPathElement) &&
      IsBlankPath(value))
    return "is empty or blank: a path names a file or folder";
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return "may not hold CR, LF or NUL";
  switch (slot) {
    case ArgumentSlot::kAny:
    case ArgumentSlot::kText:
    case ArgumentSlot::kQuoted: return "";
    case ArgumentSlot::kWord:
    case ArgumentSlot::kPath:
      if (value.find_first_of(" \t<>") != std::string::npos) return "may not hold a blank, tab, '<' or '>'";
      if (value.rfind("--", 0) == 0) return "may not begin with \"--\"";
      return "";
    case ArgumentSlot::kTypedPath:
      if (value.find_first_of("<>") != std::string::npos) return "may not hold '<' or '>'";
      if (value.rfind("--", 0) == 0) return "may not begin with \"--\"";
      return "";
    case ArgumentSlot::kElement:
    case ArgumentSlot::kPathElement:
      return value.find_first_of("<>") != std::string::npos ? "may not hold '<' or '>'" : "";
    case ArgumentSlot::kMemoryField:
      if (value.find(',') != std::string::npos)
        return "may not hold a comma: the memory verb would split its fields there";
      [[fallthrough]];
    case ArgumentSlot::kMemoryTail:
    case ArgumentSlot::kMemoryList:
      return value.find_first_of("{}") != std::string::npos ? "may not hold braces: the memory verb groups fields with them"
                                                            : "";
    case ArgumentSlot::kName:
      if (value == "..") return "may not be \"..\"";
      for (char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '_' || c == '-';
        if (!plain) return "must be letters, digits, '.', '_' or '-'";
      }
      return "";
    case ArgumentSlot::kGlob:
      return value.find('"') != std::string::npos ? "may not hold a double quote" : "";
  }
  return "";
}

std::string ToolArgumentRefusal(const McpToolRow& row, const JsonValue* arguments) {
  for (const ToolArgument& argument : row.arguments) {
    if (argument.name == nullptr) break;
    std::string reason = SlotRefusal(argument.slot, GetToolArgument(arguments, argument.name, ""));
    if (!reason.empty()) return std::string("ERROR: argument '") + argument.name + "' " + reason;
  }
  return "";
}
