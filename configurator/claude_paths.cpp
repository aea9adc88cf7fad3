#include "configurator/claude_paths.h"

#include <string>

#include "configurator/claude_probes.h"
#include "support/environment.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

std::string DataRootStripped() { return StripTrailingSeparators(DataRoot()); }

}  // namespace

std::string GlobalClaudeMdPath() { return ClaudeHomeDir() + "/CLAUDE.md"; }
std::string ClaudeSettingsJsonPath() { return ClaudeHomeDir() + "/settings.json"; }
std::string ClaudeHooksDir() { return ClaudeHomeDir() + "/hooks"; }
std::string ClaudeSkillsDir() { return ClaudeHomeDir() + "/skills"; }
std::string ClaudeUserJsonPath() {
  const std::string configured = GetEnvOrEmpty("CLAUDE_CONFIG_DIR");
  return (configured.empty() ? HomeDirectory() : StripTrailingSeparators(configured)) + "/.claude.json";
}
std::string LastLoadJsonPath() { return ClaudeHooksDir() + "/last_load.json"; }
std::string LoadSkillsPyPath() { return ClaudeHooksDir() + "/load_skills.py"; }
std::string SettingsMergerPath() { return ClaudeHooksDir() + "/_install_sessionstart.py"; }
std::string SkillifierModePath() { return ClaudeHooksDir() + "/skillifier.mode"; }
std::string SessionStartShimPath() { return ClaudeHooksDir() + "/mrw_sessionstart.sh"; }
std::string EnvSetupScriptPath() { return ClaudeHooksDir() + "/env_setup.sh"; }

std::string AutostartEntryPath() {
  // The XDG rule: a relative XDG_CONFIG_HOME is invalid and ignored.
  std::string config = GetEnvOrEmpty("XDG_CONFIG_HOME");
  if (!IsAbsolutePath(config)) config = HomeDirectory() + "/.config";
  return StripTrailingSeparators(config) + "/autostart/Marrowin.desktop";
}

std::string FrontDoorPath() { return ExeDirectory() + "/mw"; }

std::vector<std::string> FrontDoorOptions() {
  std::vector<std::string> options;
  if (const std::uint16_t port = ResidentPortToProbe(); port != kFrontDoorDefaultPort)
    options = {"--port", std::to_string(port)};
  // A "--conf" naming the usual folder changes nothing: left out.
  if (const std::string root = StripTrailingSeparators(DataRoot());
      CanonicalPathKey(root) != CanonicalPathKey(StripTrailingSeparators(UsualDataRoot()))) {
    options.push_back("--conf");
    options.push_back(root);
  }
  return options;
}

std::string FrontDoorCommandText(const std::string& words) { return FrontDoorCommandText(FrontDoorOptions(), words); }

std::string FrontDoorCommandText(const std::vector<std::string>& options, const std::string& words) {
  std::string command = "mw";
  for (const std::string& option : options) command += " " + ShellWord(option);
  return command + " " + words;
}

std::string RenderFrontDoorCommands(const std::string& text) {
  const std::string options = FrontDoorCommandText("");  // "mw <options> "
  if (options == "mw ") return text;
  std::string rendered;
  rendered.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const bool commandStart = at == 0 || text[at - 1] == '\n' || text[at - 1] == '`';
    if (commandStart && text.compare(at, 3, "mw ") == 0) {
      rendered += options;
      at += 3;
    } else {
      rendered += text[at++];
    }
  }
  return rendered;
}

namespace {

// Every from in text replaced by to.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The text as part of a double-quoted /bin/sh word: "$", "`", "\" and """
// taken literally.
std::string InDoubleQuotes(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '$' || c == '`' || c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

}  // namespace

std::string RenderSkillFile(const std::string& text) {
  const std::string home = StripTrailingSeparators(ToolHomeDir());
  return ReplaceAll(ReplaceAll(RenderFrontDoorCommands(text), "~/.Marrowin", home), "$HOME/.Marrowin",
                    InDoubleQuotes(home));
}

std::string ClaudeBackupsDir() { return DataRootStripped() + "/claude-backups"; }
std::string ClaudeJournalPath() { return DataRootStripped() + "/claude-journal.jsonl"; }
std::string ClaudeProfilesDir() { return DataRootStripped() + "/claude-profiles"; }
std::string SkillOrderCfgPath() { return DataConfigDirStripped() + "/skill-order.cfg"; }
std::string ClaudeLoadoutCfgPath() { return DataRootStripped() + "/config/claude-loadout.cfg"; }
std::string ClaudeConfigJsonPath() { return DataConfigDirStripped() + "/claude-config.json"; }
std::string PreconfigBackupDir() { return DataConfigDirStripped() + "/preconfig-backup"; }
