// The files of the named agents that the configurator reads: the one crew
// roster (shared with the bots verbs, the chat's callsigns and presence)
// and each agent's identity card under the bot homes.
#pragma once

#include <string>
#include <vector>

// The roster's names: lines trimmed, empty and "#" lines dropped, in file
// order; empty when the file is missing or unreadable.
std::vector<std::string> ReadCallsignRoster();

// BotsRootPath() + "/" + name + "/.bot_wad.md".
std::string BotWadPath(const std::string& name);
