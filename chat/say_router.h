// The say router: the one entry for chat lines of bots that hold no
// WebSocket (outbox files, /chat/say, the MCP say tool). It joins the bot
// to the channel as a long-poll member when needed, records and broadcasts
// the line, and runs the tests of a WebSocket chat line with the router's
// differences: duty words anywhere in the line, answers queued on the bot's
// presence (and engine output also written to its inbox), commands run only
// when the caller allows them (a caller that may not run them is an
// outside peer: its line carries the outside mark), "::term.send" lines
// typed into a shared terminal and never recorded.
//
// The router cleans no name and asks for no password: its callers decide who
// may speak. It takes ChatMutex itself; callers must not hold it.
#pragma once

#include <string>

void RouteChatLine(const std::string& bot, const std::string& channel, const std::string& text,
                   bool commandsAllowed);

// "::term.send <id>" LF <command>: the id up to the first LF with trailing
// CR, blanks and tabs removed, the command after it with trailing CR and LF
// removed. False (outputs untouched) when the prefix, the LF or the id is
// missing.
bool ParseTermSend(const std::string& text, std::string& sessionId, std::string& command);
