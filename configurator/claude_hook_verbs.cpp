// The session-start hook verbs (its state, a dry run of the emitter, and
// reinstalling it in one mode with exactly one SessionStart group) and the
// startup switches (login autostart, its browser UI, the MCP registration).
#include "bots/workstyle.h"
#include "configurator/autostart.h"
#include "configurator/backup_set.h"
#include "configurator/claude_cli.h"
#include "configurator/claude_paths.h"
#include "configurator/claude_probes.h"
#include "configurator/claude_verbs.h"
#include "configurator/config_file_write.h"
#include "configurator/configurator_call.h"
#include "configurator/hook_files.h"
#include "configurator/program_search.h"
#include "configurator/session_emitter.h"
#include "configurator/skill_order.h"
#include "configurator/startup_switches.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/text.h"

namespace {

std::string SubVerb(const ConfiguratorCall& call) { return call.verb.substr(call.verb.find('.') + 1); }

std::string HookModeOrPython(std::string mode) { return mode.empty() ? "python" : mode; }

}  // namespace

std::string ClaudeInitStatus(ConfiguratorCall& call) {
  const HookDetection hook = DetectHook();
  const int groups = hook.groups;
  const std::string mode = HookModeOrPython(hook.mode);
  std::string record;
  ReadRegularFile(LastLoadJsonPath(), record);
  const int count = JsonFindInt(record, "count", -1);
  std::string out = call.Paint(Role::kHeading, "claude.init.status") + "\n";
  out += " hook groups : " + call.Paint(groups == 1 ? Role::kSuccess : Role::kFailure, std::to_string(groups)) + "\n";
  out += " mode        : " + mode + "\n";
  out += " interpreter : ";
  if (mode == "python") {
    out += DetectPython() ? call.Paint(Role::kSuccess, "python present") : call.Paint(Role::kFailure, "python MISSING");
  } else {
    out += call.Paint(Role::kSuccess, "n/a (mw ladder)");
  }
  out += "\n last_load   : ";
  out += count < 0 ? call.Paint(Role::kWarning, "none")
                   : call.Paint(Role::kSuccess, JsonFindString(record, "ts") + " (" + std::to_string(count) + ")");
  return out + "\n";
}

std::string ClaudeInitTest(ConfiguratorCall& call) {
  const EmittedContext emitted = SessionStartEmitter(false);
  const std::vector<std::string> enabled = ListEnabledSkillsInOrder();
  return call.Paint(Role::kHeading, "claude.init.test (dry-run \xe2\x80\x94 no session needed)") + "\n" +
         " modules : " + call.Paint(Role::kSuccess, std::to_string(enabled.size())) + "  [" + JoinStrings(enabled, ", ") +
         "]\n" + " bytes   : " + std::to_string(emitted.hookJson.size()) + "\n" + " report  : " +
         call.Paint(Role::kNote, emitted.header.substr(0, emitted.header.find('\n'))) + "\n";
}

std::string ClaudeInitMode(ConfiguratorCall& call) {
  const std::string sub = SubVerb(call);
  const std::string mode = sub == "install" ? "python" : sub == "harden" ? "mw" : HookModeOrPython(ReadSkillifierMode());
  std::string out = call.Paint(Role::kHeading, "claude.init." + sub) + "\n" +
                    call.Paint(Role::kNote, "target mode: " + mode + " \xc2\xb7 dedupe to exactly ONE SessionStart group") +
                    "\n";
  if (!call.apply) {
    out += call.Paint(Role::kNote, "the hook command becomes:") + "\n  ";
    if (mode == "mw") {
      out += '"';
      out += SessionStartShimPath() +
             "\"  (mw-native fallback ladder: resident \xe2\x86\x92 python \xe2\x86\x92 pre-gate skillify \xe2\x86\x92 "
             "visible-degraded)";
    } else {
      out += "\"<python>\" \"" + LoadSkillsPyPath() + "\"";
    }
    return out + "\n" + call.PreviewNote();
  }
  MakeDirectories(ClaudeHooksDir());
  BackupSet set;
  set.EnsureFolder();
  set.CopyIn(ClaudeSettingsJsonPath());
  const bool marked = WriteConfigFileWithBackup(set, SkillifierModePath(), mode).ok;
  const std::string child = RunSetupChild();
  set.written.push_back(ClaudeSettingsJsonPath());
  set.Commit("init." + sub);
  const int groups = DetectHook().groups;
  out += call.Paint(groups == 1 ? Role::kSuccess : Role::kWarning,
                    "mode=" + mode + " \xc2\xb7 SessionStart groups now: " + std::to_string(groups)) +
         "\n" + call.Paint(Role::kNote, child);
  if (!marked) {
    out += '\n';
    out += call.Paint(Role::kFailure, "could not write " + SkillifierModePath() + ".");
  }
  if (groups != 1) {
    out += '\n';
    out += call.Paint(Role::kWarning,
                      "still not 1 group \xe2\x80\x94 ensure the G2 mode-aware writeSessionStartHook patch is applied.");
  }
  return out;
}

std::string ClaudeStartup(ConfiguratorCall& call) {
  std::string exec;
  const bool boot = ReadAutostartValue(exec);
  const bool mcp = ReadMcpRegistration().state == McpRegistration::State::kOurs;
  std::string workstyle;
  const bool hasWorkstyle = ReadRegularFile(WorkstyleConfigPath(), workstyle);
  std::string out = call.Paint(Role::kHeading, "\xe2\x94\x80\xe2\x94\x80 STARTUP \xe2\x94\x80\xe2\x94\x80") + "\n";
  out += " boot resident : " +
         (boot ? call.Paint(Role::kSuccess, "ON") + call.Paint(Role::kNote, "  (" + exec + ")")
               : call.Paint(Role::kWarning, "off")) +
         "\n";
  out += " gui on boot   : " +
         (boot && exec.find(" gui") != std::string::npos ? call.Paint(Role::kSuccess, "ON") : call.Paint(Role::kNote, "off")) +
         "\n";
  out += " mcp registry  : " + (mcp ? call.Paint(Role::kSuccess, "registered") : call.Paint(Role::kFailure, "off")) + "\n";
  out += " workstyle     : " +
         call.Paint(Role::kNote, hasWorkstyle ? Trim(workstyle) : "(unset \xe2\x80\x94 owned by the workstyle window)") + "\n";
  return out + call.Paint(Role::kNote, "claude.startup.set boot|gui|mcp on|off --apply");
}

std::string ClaudeStartupSet(ConfiguratorCall& call) {
  const std::string option = ToLowerCopy(call.Word(0)), value = ToLowerCopy(call.Word(1));
  if ((option != "boot" && option != "gui" && option != "mcp") || (value != "on" && value != "off")) {
    return ErrorPrefix("claude.startup.set boot|gui|mcp on|off");
  }
  const bool on = value == "on";
  const std::string out = call.Paint(Role::kHeading, "claude.startup.set " + option + " " + value) + "\n";
  if (!call.apply) return out + call.Paint(Role::kChange, option + " \xe2\x86\x92 " + value) + "\n" + call.PreviewNote();
  std::string failure;
  if (option == "mcp") {
    failure = SetMcpRegistration(on);
  } else {
    std::string exec;
    const bool exists = ReadAutostartValue(exec);
    const bool guiNow = exists && exec.find(" gui") != std::string::npos;
    if (option == "boot") failure = SetAutostart(on, guiNow);
    else failure = SetAutostart(on || exists, on);
  }
  if (!failure.empty()) return call.Paint(Role::kFailure, failure);
  return out + call.Paint(Role::kSuccess, "applied: " + option + " " + value);
}
