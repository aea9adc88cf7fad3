#include "support/roots.h"

#include <optional>

#include "platform/env.h"
#include "support/disk_io.h"
#include "support/environment.h"
#include "support/paths.h"

namespace {

// Written before other threads start (see SetDataRootOverride), then only read.
std::string& DataRootOverride() {
  static std::string folder;
  return folder;
}

// The program's path, read once: it names the file this process started
// from, which does not move while it runs, and every mirror path of a
// save is built from its folder (a link read per call cost a system call
// each, several per version recorded).
const std::optional<std::string>& StartedExecutable() {
  static const std::optional<std::string> path = platform::ExecutablePath();
  return path;
}

}  // namespace

void SetDataRootOverride(const std::string& folder) { DataRootOverride() = folder; }

std::string DataRoot() {
  if (!DataRootOverride().empty()) return DataRootOverride();
  return UsualDataRoot();
}

std::string UsualDataRoot() {
  if (std::string programData = GetEnvOrEmpty("ProgramData"); !programData.empty()) {
    return programData + "/Marrowin";
  }
  // The XDG rule: a relative XDG_DATA_HOME is invalid and ignored.
  if (std::string xdg = GetEnvOrEmpty("XDG_DATA_HOME"); IsAbsolutePath(xdg)) return xdg + "/Marrowin";
  if (std::string home = GetEnvOrEmpty("HOME"); !home.empty()) return home + "/.local/share/Marrowin";
  return ExeDirectory() + "/.Marrowin";
}

std::string DataConfigDir() { return DataRoot() + "/config"; }
std::string DataConfigDirStripped() { return StripTrailingSeparators(DataRoot()) + "/config"; }
std::string MainConfigPath() { return DataConfigDir() + "/Marrowin.cfg"; }
std::string ContextsDir() { return DataRoot() + "/.contexts"; }
std::string DataVcDirsConfigPath() { return DataConfigDir() + "/versioncontroldirs.cfg"; }

std::string WorkspaceRoot() { return DataRoot(); }

std::string RootDirectory() {
  if (std::optional<std::string> current = platform::CurrentDirectory()) return *current;
  return ExeDirectory();
}

std::string CurrentDirOrExeDir() { return RootDirectory(); }

std::string ExeDirectory() {
  const std::optional<std::string>& path = StartedExecutable();
  if (!path || path->find('/') == std::string::npos) return ".";
  return path->substr(0, path->rfind('/'));
}

std::string ExePath() { return StartedExecutable().value_or("mw"); }

std::string HomeDirectory() {
  if (std::string profile = GetEnvOrEmpty("USERPROFILE"); !profile.empty()) return profile;
  if (std::string home = GetEnvOrEmpty("HOME"); !home.empty()) return home;
  std::string fromDatabase = platform::PasswordDatabaseHome();
  return fromDatabase.empty() ? "/" : fromDatabase;
}

std::string ClaudeHomeDir() {
  // Claude Code reads its folder from this variable when it is set; the
  // configurator must write where Claude Code will look.
  if (std::string configured = GetEnvOrEmpty("CLAUDE_CONFIG_DIR"); !configured.empty()) return configured;
  return HomeDirectory() + "/.claude";
}

std::string ToolHomeDir() { return JoinPath(WorkspaceRoot(), ".Marrowin"); }
std::string BotConfigPath() { return JoinPath(ToolHomeDir(), "config/bot.cfg"); }
std::string BotsDir() { return JoinPath(ToolHomeDir(), "bots"); }
