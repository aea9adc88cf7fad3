// Sharing a terminal session with a bot: the bot receives the session's
// recent screen, then every chunk of its output and its end marker, as
// direct messages from "terminal" ({"ts","kind":"dm","from":"terminal",
// "to","terminal","text":"[terminal <id>]\n<payload>"}, no "seq"), and may
// type one line into it with a chat line "::term.send <id>\n<command>",
// which is never posted to a channel. A session stays shared until it ends;
// sharing it again moves it to the new bot.
//
// Terminal output and input are as good as running commands, so they go only
// to speakers that may run engine commands: output reaches a bot's loopback
// chat connections and its long-poll queue and inbox, never a namesake
// joined from outside with the chat password; input is typed only when the
// calling thread's CallerContext is trusted.
//
// Locks: ChatMutex is taken inside these functions, never with the terminal
// registry or a session lock held; callers must not hold ChatMutex.
#pragma once

#include <string>

// Shares the session with the bot and delivers the attach message with the
// last 8000 bytes of output. False with *error set to "no such terminal",
// "selected bot is not connected" (no Presence and no loopback chat
// connection bears the name) or "selected bot has no delivery transport"
// (the session stays shared).
bool ShareTerminalWithBot(const std::string& id, const std::string& bot, std::string* error = nullptr);

// One terminal direct message to the bot: a frame to each of its loopback
// chat connections (once per channel membership), and when it has a
// Presence, queued there (512 cap, oldest dropped) and appended to its
// inbox. True when it had either.
bool SendTerminalOutputToBot(const std::string& bot, const std::string& id, const std::string& payload);

// The say router's "::term.send <id>\n<command>" from the bot: types the
// command as one line when the session is shared with this bot. Call it
// without ChatMutex, inside a trusted CallerContext::Scope for speakers that
// may run engine commands. False with *error set to "no such terminal",
// "terminal is not shared with this bot", "empty terminal input",
// "terminal input is refused for this speaker" or "terminal session ended";
// the bot also receives "ERROR: " + that text as a terminal direct message.
bool BotTerminalSend(const std::string& bot, const std::string& id, const std::string& text,
                     std::string* error = nullptr);
