// The roots under which every file of the program lies, and the well-known
// paths below them. Every subsystem asks here instead of building its own.
// These compute text only: nothing is created, and only the tool home looks
// at the disk. Fixed pieces are appended as text, so a root that already ends
// in "/" gives "//" (only DataConfigDirStripped strips first).
#pragma once

#include <string>

// Sets the "--conf"/"--home" folder that DataRoot returns unchanged from then
// on ("" clears it). Written once by the front end before any other thread
// starts and only read afterwards, so it takes no lock.
void SetDataRootOverride(const std::string& folder);

// The data root, recomputed on every call, first rule that applies: the
// override; $ProgramData + "/Marrowin" when ProgramData is set and not
// empty; $XDG_DATA_HOME + "/Marrowin" when that is an absolute path;
// $HOME + "/.local/share/Marrowin" when HOME is set and not empty; else
// ExeDirectory() + "/.Marrowin". No existence test.
std::string DataRoot();
// DataRoot without the override: where a program started without "--conf"
// in this environment keeps its data.
std::string UsualDataRoot();
std::string DataConfigDir();          // DataRoot() + "/config"
std::string DataConfigDirStripped();  // StripTrailingSeparators(DataRoot()) + "/config"
std::string MainConfigPath();         // DataConfigDir() + "/Marrowin.cfg"
std::string ContextsDir();            // DataRoot() + "/.contexts"
std::string DataVcDirsConfigPath();   // DataConfigDir() + "/versioncontroldirs.cfg"

// The base of the workspace's ".Marrowin" folder (server, chat, bots,
// orchestration): the data root, so that all state of a resident lives
// under the one folder that "--conf" moves, and nothing is written into the
// folder a resident was started from or beside the executable.
std::string WorkspaceRoot();

// The current folder, else the executable's folder (ExeDirectory()).
// Recomputed on every call; CurrentDirOrExeDir is the same rule.
std::string RootDirectory();
std::string CurrentDirOrExeDir();

// The folder of the running executable; "." when its path is unavailable or
// holds no "/".
std::string ExeDirectory();
// The full path of the running executable; "mw" when unavailable.
std::string ExePath();

// USERPROFILE when set and not empty, else HOME when set and not empty, else
// the password database's home, else "/". No existence test.
std::string HomeDirectory();
// Claude Code's own folder: $CLAUDE_CONFIG_DIR when set and not empty, else
// HomeDirectory() + "/.claude".
std::string ClaudeHomeDir();

// The tool home: the workspace's ".Marrowin" folder, so that the crew
// roster, the bot homes and their identity cards are one set of files for
// every subsystem (bots verbs, chat callsigns, presence, the configurator),
// wherever the command was typed.
std::string ToolHomeDir();    // JoinPath(WorkspaceRoot(), ".Marrowin")
std::string BotConfigPath();  // ToolHomeDir() + "/config/bot.cfg"
std::string BotsDir();        // ToolHomeDir() + "/bots"
