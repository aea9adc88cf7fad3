// The read-only views: the help screen, the one-line status, what a
// session will load (show) and the hook output itself (emit-context).
#include "configurator/autostart.h"
#include "configurator/claude_cli.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_probes.h"
#include "configurator/claude_verbs.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "configurator/hook_files.h"
#include "configurator/managed_block.h"
#include "configurator/session_emitter.h"
#include "configurator/skill_order.h"
#include "platform/files.h"
#include "support/json.h"
#include "support/text.h"

namespace {

std::string GroupOf(const std::string& verb) {
  const std::size_t dot = verb.find('.');
  return dot == std::string::npos ? "core" : verb.substr(0, dot);
}

std::string ViewReadOrEmpty(const std::string& path) {
  std::string text;
  ReadRegularFile(path, text);
  return text;
}

bool ShowSectionWanted(const std::string& requested, const std::string& section) {
  return requested.empty() || requested == section;
}

}  // namespace

std::string ClaudeHelp(ConfiguratorCall& call) {
  std::string out = call.Paint(Role::kBanner, "MARROWIN // CLAUDE CONFIGURATOR") + "\n" +
                    call.Paint(Role::kNote,
                               "the single best way to configure Claude Code \xe2\x80\x94 CLI-first; the GUI wraps this "
                               "surface.") +
                    "\n\n";
  std::string group;
  for (const VerbRow& row : kClaudeVerbs) {
    const std::string rowGroup = GroupOf(row.verb);
    if (rowGroup != group || &row == &kClaudeVerbs[0]) {
      out += '\n';
      out += call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 " + rowGroup + " \xe2\x94\x80\xe2\x94\x80");
      out += '\n';
      group = rowGroup;
    }
    const std::string marker = row.mutating ? call.Paint(Role::kChange, "~") : call.Paint(Role::kSuccess, " ");
    out += "  " + marker + " claude." + row.verb + (*row.args != '\0' ? std::string(" ") + row.args : "") + "\n";
    out += "      " + call.Paint(Role::kNote, row.description) + "\n";
  }
  out += "\n" + call.Paint(Role::kNote,
                           "~ = mutating (preview-by-default; --apply). Never deletes user data. `claude.doctor` first.");
  out += "\n" + call.Paint(Role::kNote, "platform: config.modules \xc2\xb7 named agents: callsigns.help");
  return out;
}

namespace {

// "OK" only for a registration that starts this resident's bridge.
std::string McpStatusWord(const ConfiguratorCall& call, const McpRegistration& registration) {
  using State = McpRegistration::State;
  switch (registration.state) {
    case State::kOurs: return call.Paint(Role::kSuccess, "OK");
    case State::kElsewhere: return call.Paint(Role::kFailure, "ANOTHER RESIDENT (" + registration.reason + ")");
    case State::kUnreadable: return call.Paint(Role::kFailure, "UNREADABLE (" + registration.reason + ")");
    default: return call.Paint(Role::kFailure, "OFF");
  }
}

}  // namespace

std::string ClaudeStatus(ConfiguratorCall& call) {
  const ResidentHealth health = ProbeResidentHealth(ResidentPortToProbe());
  std::string exec;
  const bool boot = ReadAutostartValue(exec);
  const std::string record = ViewReadOrEmpty(LastLoadJsonPath());
  const int count = JsonFindInt(record, "count", -1);
  const std::string ts = JsonFindString(record, "ts");
  std::string mode = ReadSkillifierMode();
  if (mode.empty()) mode = "python";
  const McpRegistration registration = ReadMcpRegistration();

  const std::string skills =
      count < 0 ? call.Paint(Role::kWarning, "skills?") : call.Paint(Role::kSuccess, std::to_string(count) + " skills");
  const std::string resident = health.isOurs
                                   ? call.Paint(Role::kSuccess, health.version.empty() ? "up" : health.version)
                                   : call.Paint(Role::kWarning, "down");
  return "claude: " + skills + " loaded " + (ts.empty() ? "\xe2\x80\x94" : ts) + " \xc2\xb7 mcp " +
         McpStatusWord(call, registration) + " \xc2\xb7 boot " +
         (boot ? call.Paint(Role::kSuccess, "ON") : call.Paint(Role::kWarning, "off")) + " \xc2\xb7 hook " + mode +
         " \xc2\xb7 resident " + resident;
}

std::string ClaudeShow(ConfiguratorCall& call) {
  const std::string section = ToLowerCopy(call.Word(0));
  std::string out = call.Paint(Role::kBanner, "MARROWIN // WHAT CLAUDE ACTUALLY SEES") + "\n" +
                    call.Paint(Role::kNote,
                               "the effective session context Marrowin loads into Claude \xe2\x80\x94 not Claude's own "
                               "system prompt.") +
                    "\n";
  if (ShowSectionWanted(section, "global")) {
    const std::string text = ViewReadOrEmpty(GlobalClaudeMdPath());
    const ManagedBlockParts parts = FindManagedBlock(text);
    out += "\n" + call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 GLOBAL  ~/.claude/CLAUDE.md \xe2\x94\x80\xe2\x94\x80") +
           "\n" +
           call.Paint(Role::kNote, "  managed block " + std::to_string(parts.block.size()) + " B + user content " +
                                       std::to_string(StripManagedBlock(text).size()) + " B") +
           "\n";
  }
  if (ShowSectionWanted(section, "project")) {
    const std::string folder = ProjectFolder();
    std::string text;
    const bool present = ReadRegularFile(ProjectClaudeMdPath(), text);
    out += call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 PROJECT ./CLAUDE.md \xe2\x94\x80\xe2\x94\x80") + "\n" +
           call.Paint(Role::kNote, present ? "  " + std::to_string(text.size()) + " B (" + folder + ")"
                                           : "  none in " + folder) +
           "\n";
  }
  if (ShowSectionWanted(section, "skills")) {
    const std::string record = ViewReadOrEmpty(LastLoadJsonPath());
    out += call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 SKILLS (skillifier order) \xe2\x94\x80\xe2\x94\x80") + "\n";
    for (const std::string& name : ListEnabledSkillsInOrder()) {
      const bool loaded = record.find("\"" + name + "\"") != std::string::npos;
      out += "  " + call.Paint(Role::kSuccess, "\xc2\xb7") + " " + name +
             call.Paint(Role::kNote, loaded ? "  \xe2\x9c\x93 loaded last session" : "  \xe2\x9c\x97 not in last_load") +
             "\n";
    }
  }
  if (ShowSectionWanted(section, "hooks")) {
    const HookDetection hook = DetectHook();
    const std::string mode = hook.mode.empty() ? "python" : hook.mode;
    out += call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 SESSIONSTART HOOK \xe2\x94\x80\xe2\x94\x80") + "\n" +
           call.Paint(Role::kNote, "  " + std::to_string(hook.groups) + " group \xc2\xb7 mode " + mode) + "\n";
  }
  if (ShowSectionWanted(section, "mcp")) {
    const McpRegistration registration = ReadMcpRegistration();
    const McpRegistration::State state = registration.state;
    out += call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 MCP \xe2\x94\x80\xe2\x94\x80") + "\n" +
           call.Paint(Role::kNote, state == McpRegistration::State::kOurs ? "  Marrowin stdio \xc2\xb7 this resident"
                                   : state == McpRegistration::State::kElsewhere ||
                                             state == McpRegistration::State::kUnreadable
                                       ? "  NOT this resident's: " + registration.reason
                                       : std::string("  NOT registered")) +
           "\n";
  }
  if (ShowSectionWanted(section, "loadout")) {
    const std::vector<std::string> loadout = ReadLoadoutList();
    out += call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 CONTEXT LOADOUT \xe2\x94\x80\xe2\x94\x80") + "\n";
    if (loadout.empty()) out += call.Paint(Role::kNote, "  (none configured \xe2\x80\x94 claude.loadout.add <ctx>)") + "\n";
    for (std::size_t i = 0; i < loadout.size(); ++i)
      out += call.Paint(Role::kNote, "  " + std::to_string(i + 1) + ". " + loadout[i]) + "\n";
  }
  return out;
}

std::string ClaudeEmitContext(ConfiguratorCall& call) {
  // The session-start record is the evidence of a real session start: only
  // the identities that may commit refresh it.
  return SessionStartEmitter(MayCommitConfiguration(call.console)).hookJson;
}
