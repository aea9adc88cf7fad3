// Where the configurator's files live: Claude Code's own folder (CLAUDE.md,
// settings.json, hooks/, skills/), the login autostart entry, and the
// configurator's records under the data root. Text only: nothing is created
// and the disk is not asked. Every call recomputes, so a changed
// environment or "--conf" takes effect at once.
#pragma once

#include <string>
#include <vector>

std::string GlobalClaudeMdPath();      // ClaudeHomeDir() + "/CLAUDE.md"
std::string ClaudeSettingsJsonPath();  // ClaudeHomeDir() + "/settings.json"
std::string ClaudeHooksDir();          // ClaudeHomeDir() + "/hooks"
std::string ClaudeSkillsDir();         // ClaudeHomeDir() + "/skills"
// Claude Code's user-scope MCP servers: "$CLAUDE_CONFIG_DIR/.claude.json",
// else "$HOME/.claude.json". Written only by the claude command itself.
std::string ClaudeUserJsonPath();
std::string LastLoadJsonPath();        // hooks + "/last_load.json"
std::string LoadSkillsPyPath();        // hooks + "/load_skills.py"
std::string SettingsMergerPath();      // hooks + "/_install_sessionstart.py"
std::string SkillifierModePath();      // hooks + "/skillifier.mode"
std::string SessionStartShimPath();    // hooks + "/mrw_sessionstart.sh"
std::string EnvSetupScriptPath();      // hooks + "/env_setup.sh"

// The login autostart entry: $XDG_CONFIG_HOME (when absolute) else
// HomeDirectory() + "/.config", then "/autostart/Marrowin.desktop".
std::string AutostartEntryPath();

// The program Claude Code, the autostart entry and the hook start: the lean
// front door "mw" beside the running executable.
std::string FrontDoorPath();

// The front door's options that reach the resident this process acts for
// (ResidentPortToProbe, and the data root): "--port P" when P is not the
// default port, "--conf D" when D is not the usual data root. Everything
// the configurator registers to start this program (the MCP server, the
// autostart entry, the hook's commands, the repair child) carries them
// before its words, so it reaches that resident and no other; the doctor
// compares a registration with them.
std::vector<std::string> FrontDoorOptions();

// "mw <options> <words>", each option a shell word: the command a hint
// names, so that what a person or an agent runs acts on this resident. The
// one-argument form takes FrontDoorOptions. Every command the configurator
// writes or prints is made here or by RenderFrontDoorCommands.
std::string FrontDoorCommandText(const std::string& words);
std::string FrontDoorCommandText(const std::vector<std::string>& options, const std::string& words);

// A built-in text (a skill, the CLAUDE.md block, a generated file) with
// FrontDoorOptions put into each command it names. Those texts write a
// command as "mw " at the start of a line (a code block) or right after a
// backtick (a code span); nothing else in them is touched.
std::string RenderFrontDoorCommands(const std::string& text);

// A built-in skill file as the setup installs it for this resident: its
// commands rendered as above, and the tool home it names (where the bots'
// roster, homes and boot choice live: ToolHomeDir) that of this data root.
// Markdown writes that folder "~/.Marrowin", a script "$HOME/.Marrowin"
// inside double quotes.
std::string RenderSkillFile(const std::string& text);

// Under the data root (its trailing "/" removed).
std::string ClaudeBackupsDir();     // "/claude-backups"
std::string ClaudeJournalPath();    // "/claude-journal.jsonl"
std::string ClaudeProfilesDir();    // "/claude-profiles"
std::string SkillOrderCfgPath();    // "/config/skill-order.cfg"
std::string ClaudeLoadoutCfgPath(); // "/config/claude-loadout.cfg"
std::string ClaudeConfigJsonPath(); // "/config/claude-config.json" (the preferences)
std::string PreconfigBackupDir();   // "/config/preconfig-backup"
