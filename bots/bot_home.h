// Bot homes: the folder <workspace>/.Marrowin/bots/<name>/ of every bot, its
// seeded files, and the name and path helpers that the bot routes, the
// spawner and the inbox share.
//
// Nothing here takes a lock or reports a failure: a folder that cannot be
// made or a file that cannot be written is passed over, and callers find
// out by looking at the disk afterwards.
#pragma once

#include <string>

// SafeFileName and EnsureBotDir: the chat writes inboxes with them too.
#include "support/bot_folders.h"

// WorkspaceRoot() + "/.Marrowin/bots/" + name, no trailing "/". The name is
// used unchanged: callers check it with IsValidBotName first.
std::string BotHomePath(const std::string& name);
// WorkspaceRoot() + "/.Marrowin/bots".
std::string BotsRootPath();

// 1 to 40 bytes, each an ASCII letter of either case, a digit, "_" or "-",
// the first not "-": a bot's name stands in its worker's command line.
bool IsValidBotName(const std::string& name);

// Whether the path exists and is a folder (links followed).
bool DirectoryExists(const std::string& path);

// Writes the content as the whole file when nothing exists at the path; an
// existing file (or folder) is left untouched.
void WriteFileIfAbsent(const std::string& path, const std::string& content);

// Creates the home of a valid bot name and seeds every missing file: the
// folder "outbox", init.md, bot.cfg, contexts.md and boot-1.md to boot-5.md.
// Existing files keep their content, so a second call only restores what is
// missing. The bots folder must exist already.
void CreateBotHome(const std::string& name);

// The seeded contents, exactly as CreateBotHome writes them.
std::string InitialInitMd(const std::string& name);
std::string InitialBotCfg(const std::string& name);
std::string InitialContextsMd(const std::string& name);
