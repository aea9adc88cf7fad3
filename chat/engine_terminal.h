// The engine terminal of the chat: which names are attached (every line they
// say runs as an engine command), which names were greeted, the three texts
// the chat says about it, and the tests a chat line goes through, shared by
// the WebSocket chat and the say router.
//
// EngineAttached and GreetedNames are guarded by ChatMutex; they live in
// memory for the life of the resident, one entry per name (not per
// connection).
#pragma once

#include <set>
#include <string>

extern std::set<std::string>& EngineAttached;
extern std::set<std::string>& GreetedNames;

extern const char* const kEngineGreetingText;
extern const char* const kEngineAttachedText;  // ends with the prompt marker
extern const char* const kEngineDetachedText;
inline constexpr const char* kPromptMarker = "\nM-> ";

// What a chat line asks of the engine, decided under ChatMutex.
struct EngineLine {
  enum class Terminal { kNone, kAttached, kDetached } terminal = Terminal::kNone;
  std::string command;   // non-empty: run this as an engine command
  std::string verb;      // "task", "meistro", "taskforce" or "otask" when a verb line was found
  std::string verbLine;  // the text from the verb to the end
};

// The text without leading and trailing blanks, tabs, CR and LF.
std::string TrimChatLine(const std::string& text);

// Steps of a chat line after the memory coach had its turn: attach on "mw"
// or "mw.exe", detach on "exit", "quit" or "logout" while attached, every
// other line of an attached name as a command (one leading ">" cut); else a
// ">" after leading blanks and tabs makes the rest a command, or one of the
// verb prefixes makes a verb line. Changes EngineAttached. Caller holds
// ChatMutex. `consumed` skips the terminal step (the coach took the line).
// Whether the line, said now by the name, shows a command: every line of
// an attached name but the detach words, a line that begins with ">" (an
// engine command) or "!" (a shell line) once trimmed, and a verb line.
// Decided before the line is recorded, so its record can say so
// (chat/command_mark.h); the memory coach, which may yet take the line,
// is not asked. Changes nothing; caller holds ChatMutex.
bool LineShowsCommand(const std::string& name, const std::string& text, const std::string& trimmed);

EngineLine ReadEngineLine(const std::string& name, const std::string& text, const std::string& trimmed,
                          bool consumed);
