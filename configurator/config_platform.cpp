#include "configurator/config_platform.h"

#include <iterator>

#include "configurator/callsign_verbs.h"
#include "configurator/claude_family.h"
#include "configurator/claude_verbs.h"
#include "configurator/configurator_call.h"
#include "interpreter/family_table.h"
#include "support/json.h"
#include "support/text.h"

namespace {

const std::string kPlatformDash = "\xe2\x80\x94";
const std::string kPlatformDot = "\xc2\xb7";
constexpr std::size_t kIdColumn = 17;

// The local memory module's verbs: the memory family, listed only.
const VerbRow kMemoryModuleVerbs[] = {
    {"add", "<botid>, <ctx>, <topic>, <keywords>, <content>",
     "seed/append a typed, keyworded fact (live grammar: memory.add)", true, nullptr},
    {"addmemo", "<botid>, <ctx>, <topic>, <type>, <keywords>, <content>", "offload a payload memo (memory.addmemo)",
     true, nullptr},
    {"keywords", "<botid>, <ctx>, <keyword-glob>", "recall by keyword web (memory.keywords)", false, nullptr},
    {"getmemo", "<botid>, <ctx>, <topic> [, n]", "pull a memo back into the window (memory.getmemo)", false, nullptr},
    {"retrieve", "<botid>, <ctx>, <query>", "thematic/temporal retrieval (memory.retrieve)", false, nullptr},
};

struct CategoryRow {
  const char* category;
  const char* heading;
};

const CategoryRow kModuleCategories[] = {
    {"runtime", "\xe2\x94\x80\xe2\x94\x80 RUNTIMES (agent CLIs this platform configures) \xe2\x94\x80\xe2\x94\x80"},
    {"identity", "\xe2\x94\x80\xe2\x94\x80 NAMED AGENTS \xe2\x94\x80\xe2\x94\x80"},
    {"memory-local",
     "\xe2\x94\x80\xe2\x94\x80 MEMORY \xc2\xb7 LOCAL (private, on-device \xe2\x80\x94 ships in the box) "
     "\xe2\x94\x80\xe2\x94\x80"},
    {"memory-saas",
     "\xe2\x94\x80\xe2\x94\x80 MEMORY \xc2\xb7 SAAS (hosted \xe2\x80\x94 honest inactive stubs) "
     "\xe2\x94\x80\xe2\x94\x80"},
};

bool IsMemoryModule(const ModuleRow& row) { return std::string(row.id) == "Marrowin-memory"; }

std::string Help(const ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kBanner, "MARROWIN // CONFIGURATOR PLATFORM") + "\n";
  out += call.Paint(Role::kNote,
                    "the configuration CONTROL PLANE for agent tooling " + kPlatformDash + " runtimes, named agents, memory.") +
         "\n";
  out += call.Paint(Role::kNote, "the engine is for bots; the GUI wraps it. anything clickable is typeable.") + "\n\n";
  out += call.Paint(Role::kHeading, "config.*  (platform)") + "\n";
  out += "  config.modules            " +
         call.Paint(Role::kNote, "list registered modules by category (--json for agents)") + "\n";
  out += "  config.describe <id>      " + call.Paint(Role::kNote, "a module's verbs + params (--json)") + "\n";
  out += "  config.help               " + call.Paint(Role::kNote, "this page") + "\n\n";
  out += call.Paint(Role::kHeading, "modules") + "\n";
  for (const ModuleRow& row : kModuleRegistry) {
    out += "  " + (row.active ? call.Paint(Role::kSuccess, "[active] ") : call.Paint(Role::kWarning, "[stub]  ")) +
           row.id + call.Paint(Role::kNote, " " + kPlatformDash + " " + row.label) + "\n";
  }
  return out + "\n" +
         call.Paint(Role::kNote, "fully built: `claude.help` " + kPlatformDot + " `callsigns.help` " + kPlatformDot +
                                     " live `memory.*` grammar (memory.help).");
}

std::string ModulesJson() {
  std::string out = "{\"modules\":[";
  for (const ModuleRow& row : kModuleRegistry) {
    if (&row != &kModuleRegistry[0]) out += ",";
    out += "{\"id\":\"" + JsonEscapeFull(row.id) + "\",\"label\":\"" + JsonEscapeFull(row.label) +
           "\",\"active\":" + (row.active ? "true" : "false") + ",\"category\":\"" + JsonEscapeFull(row.category) +
           "\",\"verbs\":" + std::to_string(row.nverbs) + ",\"doc\":\"" + JsonEscapeFull(row.doc) +
           "\",\"describe\":\"" + JsonEscapeFull(std::string("config.describe ") + row.id + " --json") +
           "\",\"summary\":\"" + JsonEscapeFull(row.summary) + "\"}";
  }
  return out + "]}";
}

std::string Modules(const ConfiguratorCall& call) {
  if (call.Has("json")) return ModulesJson();
  std::string out;
  for (const CategoryRow& category : kModuleCategories) {
    out += call.Paint(Role::kHeading, category.heading) + "\n";
    for (const ModuleRow& row : kModuleRegistry) {
      if (std::string(row.category) != category.category) continue;
      const std::string id = row.id;
      // Appended piece by piece: chains of temporaries trip a false
      // -Wrestrict of GCC 12.
      out += ' ';
      out += row.active ? call.Paint(Role::kSuccess, "\xe2\x9c\x93") : call.Paint(Role::kWarning, kPlatformDot);
      out += ' ';
      out += id + std::string(id.size() < kIdColumn ? kIdColumn - id.size() : 1, ' ');
      out += row.active ? call.Paint(Role::kSuccess, "active") : call.Paint(Role::kWarning, "stub  ");
      out += "  ";
      out += call.Paint(Role::kNote,
                        (row.nverbs > 0 ? std::to_string(row.nverbs) + " verbs " + kPlatformDot + " " : "") + row.label);
      out += '\n';
    }
  }
  return out + call.Paint(Role::kNote, "\xe2\x86\x92 config.describe <id> [--json]  " + kPlatformDot + "  claude.help  " +
                                           kPlatformDot + "  callsigns.help");
}

std::string DescribeJson(const ModuleRow& row) {
  std::string out = "{\"id\":\"" + JsonEscapeFull(row.id) + "\",\"label\":\"" + JsonEscapeFull(row.label) +
                    "\",\"active\":" + (row.active ? "true" : "false") + ",\"category\":\"" +
                    JsonEscapeFull(row.category) + "\",\"doc\":\"" + JsonEscapeFull(row.doc) + "\",\"summary\":\"" +
                    JsonEscapeFull(row.summary) + "\",\"verbs\":[";
  for (std::size_t i = 0; i < row.nverbs; ++i) {
    const VerbRow& verb = row.verbs[i];
    if (i > 0) out += ",";
    out += "{\"name\":\"" + JsonEscapeFull(verb.verb) + "\",\"args\":\"" + JsonEscapeFull(verb.args) +
           "\",\"mutating\":" + (verb.mutating ? "true" : "false") + ",\"summary\":\"" +
           JsonEscapeFull(verb.description) + "\"}";
  }
  return out + "]}";
}

std::string Describe(const ConfiguratorCall& call) {
  const ModuleRow* row = FindModule(call.Word(0));
  if (call.Word(0).empty() || row == nullptr) {
    return ErrorPrefix("unknown module '" + call.Word(0) + "'. Try: config.modules");
  }
  if (call.Has("json")) return DescribeJson(*row);
  std::string out = call.Paint(Role::kHeading, std::string("\xe2\x94\x80\xe2\x94\x80 MODULE: ") + row->id + "  [" +
                                                   row->category + "] \xe2\x94\x80\xe2\x94\x80") +
                    "\n";
  out += call.Paint(Role::kNote, row->summary) + "\n";
  if (!row->active) {
    return out + "\n" + call.Paint(Role::kWarning, "stub module " + kPlatformDash + " inactive.") + " " +
           call.Paint(Role::kNote, std::string("wiring template: ") + row->doc);
  }
  out += "\n";
  const std::string prefix = IsMemoryModule(*row) ? "memory." : std::string(row->id) + ".";
  for (std::size_t i = 0; i < row->nverbs; ++i) {
    const VerbRow& verb = row->verbs[i];
    out += "  " + (verb.mutating ? call.Paint(Role::kChange, "~") : call.Paint(Role::kSuccess, kPlatformDot)) + " " + prefix +
           verb.verb + (*verb.args != '\0' ? std::string(" ") + verb.args : "") + "\n";
    out += "      " + call.Paint(Role::kNote, verb.description) + "\n";
  }
  out += call.Paint(Role::kNote, "~ = mutating (preview-by-default; --apply to commit)");
  if (IsMemoryModule(*row)) {
    out += '\n';
    out += call.Paint(Role::kNote, "full verb set + comma-form details: `memory.help` (live grammar).");
  }
  out += '\n';
  return out + call.Paint(Role::kNote, std::string("doc: ") + row->doc);
}

// "claude" or "claude.<sub>" (likewise "callsigns"): the sub-verb, "" for
// the bare word; false for any other verb.
bool ModuleVerb(const std::string& verb, const std::string& module, std::string& sub) {
  if (verb == module) {
    sub.clear();
    return true;
  }
  if (verb.size() <= module.size() || verb.compare(0, module.size(), module) != 0 || verb[module.size()] != '.') {
    return false;
  }
  sub = verb.substr(module.size() + 1);
  return true;
}

}  // namespace

const ModuleRow kModuleRegistry[kModuleCount] = {
    {"claude", "Claude Code",
     "Anthropic's Claude Code \xe2\x80\x94 CLAUDE.md, skills + load order, the always-loaded skillifier, MCP/boot/GUI "
     "startup, context loadout, doctor, profiles, reset. FULLY implemented.",
     true, "runtime", "docs/manual/16-claude-configurator.md", kClaudeVerbs, kClaudeVerbCount},
    {"callsigns", "Marrowin CallSigns",
     "Named agents you CREATE and fully configure \xe2\x80\x94 name, personality, role, skills, contexts. Wraps the "
     "existing roster/wad/workstyle machinery; memory + version control are a GIVEN for every callsign. FULLY "
     "implemented.",
     true, "identity", "modules/callsigns.module.md", kCallsignVerbs, kCallsignVerbCount},
    {"Marrowin-memory", "Marrowin Memory (local)",
     "The flagship LOCAL memory: private, on-device, deterministic reverse-cache recall \xe2\x80\x94 no data leaves "
     "the machine, no vendor. Ships in the box; drive it via the live memory.* grammar.",
     true, "memory-local", "modules/memory-local.Marrowin.md", kMemoryModuleVerbs, std::size(kMemoryModuleVerbs)},
    {"openclaw", "OpenClaw",
     "EXAMPLE STUB \xe2\x80\x94 how an openclaw instance meshes with Marrowin. Inactive; the wiring template spells "
     "out every integration point.",
     false, "runtime", "modules/openclaw.module.example.md", nullptr, 0},
    {"hermes", "Hermes",
     "EXAMPLE STUB \xe2\x80\x94 how a hermes instance meshes with Marrowin. Inactive; shows the module interface "
     "flexing to a TOML-config runtime.",
     false, "runtime", "modules/hermes.module.example.md", nullptr, 0},
    {"mem0", "mem0 (SaaS)",
     "HONEST STUB \xe2\x80\x94 a hosted memory service, inactive. The commented template shows exactly how a mem0 "
     "account would mesh here IF you choose hosted memory over local.",
     false, "memory-saas", "modules/mem0.module.example.md", nullptr, 0},
    {"letta", "Letta / MemGPT (SaaS)",
     "HONEST STUB \xe2\x80\x94 hosted agent-memory platform, inactive. Same wiring pattern as mem0; nothing active "
     "today.",
     false, "memory-saas", "modules/letta.module.example.md", nullptr, 0},
    {"langmem", "LangMem (SaaS)",
     "HONEST STUB \xe2\x80\x94 LangChain's memory service, inactive. Same wiring pattern as mem0; nothing active "
     "today.",
     false, "memory-saas", "modules/langmem.module.example.md", nullptr, 0},
};

const ModuleRow* FindModule(const std::string& id) {
  const std::string wanted = ToLowerCopy(id);
  for (const ModuleRow& row : kModuleRegistry)
    if (ToLowerCopy(row.id) == wanted) return &row;
  return nullptr;
}

std::string ConfigPlatform(Console& console, const std::string& verb, const std::string& args) {
  ConfiguratorCall call(console, verb, args);
  std::string sub;
  if (call.verb.empty() || call.verb == "help") return Help(call);
  if (call.verb == "modules") return Modules(call);
  if (call.verb == "describe") return Describe(call);
  if (ModuleVerb(call.verb, "claude", sub)) return ClaudeConfigurator(console, sub, args);
  if (ModuleVerb(call.verb, "callsigns", sub)) return CallsignsModule(console, sub, args);
  return ErrorPrefix("unknown config verb '" + call.verb + "'. Try: config.help");
}

void InstallConfigFamily() { InstallFamilyHandler(VerbFamily::Config, ConfigPlatform); }
