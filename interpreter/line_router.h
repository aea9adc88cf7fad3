// The line router: the resident's door into the interpreter. Every command
// line that the resident runs for somebody arrives through the interpreter
// bridge, which calls LineRouter. The router admits one line at a time,
// makes the caller the current turn identity for the length of the line,
// and sends the line to the namespace dispatcher or the plain dispatcher.
//
// Replies begin "OK" on success and "ERROR: " on failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

class Console;

// Runs one line for the named caller under the console's interpreter lock.
// Versions the line makes carry the caller's name, except for the person at
// this machine ("console", "cli"), whose versions carry the store's author.
// Script statements and record queries (IsScriptLine) run only on the local
// road; here they answer "ERROR: scripts run on the local road: mw --port 0
// '<line>'".
// Must not be called by a thread that already runs a line through it (that
// thread holds the lock); such a call is refused with an error reply
// instead of deadlocking. An exception that leaves a handler becomes an
// "ERROR: " reply; the lock, the nesting counter and the identity are
// restored on every way out. While the line waits for something outside
// the process (an InterpreterWait) the lock is let go and other lines run;
// the line's identity, nesting and chosen turn tokens are as they were
// when it goes on (interpreter/line_yield.h).
std::string LineRouter(Console& console, const std::string& callerName, const std::string& line);

// Runs one "?( ... )" record-query line for the named caller, framed as
// LineRouter frames a line (lock, identity, nested-call refusal); the query
// records the caller's turn. LineRouter refuses such lines from doors, so
// this is only for a line a door composed itself, never a client's text.
// Anything but one whole record query is refused with an error reply.
std::string QueryLineRouter(Console& console, const std::string& callerName, const std::string& line);

// Runs a door's own structured call (not a line: its arguments never pass
// through a parser) framed as LineRouter frames a line: the interpreter lock,
// the caller as the identity, the nested-call refusal, exceptions as
// "ERROR: " replies.
std::string RunFramedCall(Console& console, const std::string& callerName, const std::function<std::string()>& call);

// Per-caller state (turn ring, turn-log mark, model-choice wait, shell
// folders) of callers unseen for longer than kIdleCallerTime is released, and
// when more than kMaxCallers are known the longest unseen go first; "console",
// the keeper and callers with a line waiting (Console::waitingCallers) are
// never released. A released caller that comes back
// starts afresh. The caller holds the console's interpreter lock.
inline constexpr std::chrono::hours kIdleCallerTime{24};
inline constexpr std::size_t kMaxCallers = 1024;
void ReleaseIdleCallers(Console& console, const std::string& keep, std::chrono::steady_clock::time_point now);

// Whether a trimmed line is a script statement or a record query, as the
// command scanner tells them from their first characters: "?(", "{", "$",
// "#[", digits and "..", or "if", "while", "for", "action", "promote" and
// "(" or "do" and "{" (blanks between).
bool IsScriptLine(const std::string& trimmedLine);

// The router's namespaced test on a trimmed line: a ':' that comes before
// any blank or tab, a first character other than a double quote, and no
// '\' or '/' right after the ':'.
bool IsNamespacedLine(const std::string& trimmedLine);

// The frame of a namespaced line: one runner level around
// NamespaceDispatcher, recording the trimmed line as the turn. Also runs
// replayed action lines (without the lock, inside the line that replays).
std::string RunNamespacedLine(Console& console, const std::string& line);

// Splits "namespace:verb rest" and calls the family of the namespace; also
// serves product-word prefixes, memory and bots lines of replayed actions.
std::string NamespaceDispatcher(Console& console, const std::string& line);

// The last step of every command runner: when the console's nesting counter
// is exactly 1 and the command text is not empty, records one turn of the
// current identity whose tokens are the ones a nested runner chose
// (Console::chosenTurnTokens), else the reply's first 256 lower-cased runs
// of ASCII letters and digits. Returns the reply unchanged.
std::string RecordCommandResult(Console& console, const std::string& commandText, std::string reply);
