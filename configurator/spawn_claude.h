// "spawn claude [model]": Claude Code with a chosen model, its configuration
// brought up to date first. The person's own console runs it in place and
// waits; every other caller gets it in a new terminal session of the
// resident, opened in the caller's folder. Without a model a numbered
// chooser waits for the same identity's next plain line. A claude that is
// missing or cannot be run is an error before anything is synced or opened.
//
// --dangerously-skip-permissions goes only to a person at a terminal: the
// attended console and a line forwarded from a terminal ("cli" with the
// terminal flag). Bots, chat, MCP, A2A, /interp and the pages launch
// without it, and the quiet setup runs only for the identities that may
// change the configuration.
#pragma once

#include <array>
#include <string>

class Console;

inline constexpr std::array<const char*, 4> kSpawnModels = {"fable", "opus", "sonnet", "haiku"};

// The chooser's six lines (no LF at the end).
std::string PickModelInteractive();

// The model a text names: a number 1-4 (leading zeros allowed) or a model
// word in any letter case; "" otherwise.
std::string ParseModelChoice(const std::string& text);

// Ends the identity's wait, syncs the setup when this door may, and starts
// Claude Code; the reply.
std::string LaunchClaudeSession(Console& console, const std::string& model);

// The words after "spawn".
std::string SpawnCommand(Console& console, const std::string& args);

// The Spawn family's handler: SpawnCommand recorded as the turn "spawn ...".
std::string SpawnFamilyWrapper(Console& console, const std::string& verb, const std::string& args);

// Installs the Spawn family and the chooser's answer.
void InstallSpawnFamily();
