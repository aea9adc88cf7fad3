// The files of the named agents that the configurator reads and writes: the
// one crew roster (shared with the bots verbs, the chat's callsigns and
// presence), each agent's identity card under the bot homes, and the text
// of a fresh card.
#pragma once

#include <string>
#include <vector>

// The roster's names: lines trimmed, empty and "#" lines dropped, in file
// order; empty when the file is missing or unreadable.
std::vector<std::string> ReadCallsignRoster();
// The same names from the roster's text.
std::vector<std::string> RosterEntries(const std::string& text);

// BotsRootPath() + "/" + name + "/.bot_wad.md".
std::string BotWadPath(const std::string& name);

// The card's text when it is a regular file: a link a bot planted at its
// name is not followed (false, text untouched).
bool ReadBotWad(const std::string& name, std::string& text);

// The list text split at ",", pieces trimmed, empty ones skipped; each kept
// piece one line between backticks, "1. " ... numbered or "- " bulleted.
// An empty list text gives "".
std::string FormatMarkdownList(const std::string& list, bool numbered);

// The identity card of a new agent. Empty role, personality, skills or
// contexts get their default sections; skills and contexts come as the
// markdown lists above.
std::string RenderBotWad(const std::string& name, const std::string& role, const std::string& personality,
                         const std::string& skills, const std::string& contexts);
