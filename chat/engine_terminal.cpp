#include "chat/engine_terminal.h"

#include "support/text.h"

std::set<std::string>& EngineAttached = *new std::set<std::string>;
std::set<std::string>& GreetedNames = *new std::set<std::string>;

const char* const kEngineGreetingText =
    "terminal services: this chat is backed by the Marrowin engine, and a terminal is pointed at your stdio. Type "
    "mw (alone, no operands) to attach and land at the M-> command prompt \xe2\x80\x94 every message you send "
    "then runs as an engine command until you type exit. A '>' prefix runs one-off commands without attaching. No "
    "reply needed.";
const char* const kEngineAttachedText =
    "Marrowin engine terminal \xe2\x80\x94 ATTACHED. Your messages now run as engine commands directly (no '>' "
    "prefix needed). `help` lists the command surface; `exit` detaches back to chat.\nM-> ";
const char* const kEngineDetachedText =
    "terminal detached \xe2\x80\x94 you are back in normal chat. Type mw to re-attach.";

std::string TrimChatLine(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t begin = text.find_first_not_of(blanks);
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(blanks);
  return text.substr(begin, end - begin + 1);
}

namespace {

// The verb a line's text begins with at p ("taskforce", "otask", "task" or
// "meistro", followed by ":"), else null.
const char* VerbAt(const std::string& text, size_t p) {
  for (const char* verb : {"taskforce", "otask", "task", "meistro"})
    if (text.compare(p, std::char_traits<char>::length(verb), verb) == 0 &&
        text.compare(p + std::char_traits<char>::length(verb), 1, ":") == 0)
      return verb;
  return nullptr;
}

bool IsDetachWord(const std::string& lower) { return lower == "exit" || lower == "quit" || lower == "logout"; }

}  // namespace

bool LineShowsCommand(const std::string& name, const std::string& text, const std::string& trimmed) {
  if (trimmed.empty()) return false;
  if (EngineAttached.count(name) != 0) return !IsDetachWord(ToLowerCopy(trimmed));
  if (trimmed[0] == '>' || trimmed[0] == '!') return true;
  const size_t p = text.find_first_not_of(" \t");
  return p != std::string::npos && VerbAt(text, p) != nullptr;
}

EngineLine ReadEngineLine(const std::string& name, const std::string& text, const std::string& trimmed,
                          bool consumed) {
  EngineLine line;
  if (!consumed) {
    const std::string lower = ToLowerCopy(trimmed);
    if (EngineAttached.count(name) == 0) {
      if (lower == "mw.exe" || lower == "mw") {
        EngineAttached.insert(name);
        line.terminal = EngineLine::Terminal::kAttached;
      }
    } else if (IsDetachWord(lower)) {
      EngineAttached.erase(name);
      line.terminal = EngineLine::Terminal::kDetached;
    } else if (!trimmed.empty()) {
      line.command = trimmed[0] == '>' ? trimmed.substr(1) : trimmed;
    }
  }
  if (!line.command.empty() || line.terminal != EngineLine::Terminal::kNone) return line;
  size_t p = text.find_first_not_of(" \t");
  if (p == std::string::npos) return line;
  if (text[p] == '>') {
    line.command = text.substr(p + 1);
    return line;
  }
  if (const char* verb = VerbAt(text, p)) {
    line.verb = verb;
    line.verbLine = text.substr(p);
  }
  return line;
}
