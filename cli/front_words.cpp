#include "cli/front_words.h"

#include "interpreter/plain_request_words.h"
#include "interpreter/typed_words.h"
#include "support/text.h"

namespace {

bool IsWord(const std::string& arg) { return !arg.empty() && arg[0] != '-'; }

bool TakesValue(const std::string& arg) {
  return arg == "--port" || arg == "-p" || arg == "--conf" || arg == "--home" || arg == "--project" ||
         arg == "--started-from" || arg == "--start-report";
}

// The first argument that is not empty and does not begin with '-', the
// values of the options skipped; empty when there is none.
std::string FirstWord(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") return i + 1 < args.size() ? args[i + 1] : std::string();
    if (TakesValue(args[i]) && i + 1 < args.size()) {
      ++i;
      continue;
    }
    if (IsWord(args[i])) return args[i];
  }
  return std::string();
}

bool NeedsQuotes(const std::string& word) { return word.empty() || word.find_first_of(" \t\"'") != std::string::npos; }

std::string Quoted(const std::string& word) {
  std::string text = "\"";
  for (char c : word) {
    if (c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

bool Contains(const std::string& line, const char* piece) { return line.find(piece) != std::string::npos; }

// The configurator's families read "--name value" options whose value may
// hold blanks ("--personality 'calm, exact'") when it is quoted.
bool TakesOptionValues(const std::string& first) {
  for (const char* family : {"claude", "callsigns", "config"}) {
    const std::string name = family;
    if (first.rfind(name, 0) != 0) continue;
    if (first.size() == name.size() || first[name.size()] == '.' || first[name.size()] == ':') return true;
  }
  return false;
}

bool HoldsBlank(const std::string& word) { return word.find_first_of(" \t") != std::string::npos; }

// Lines whose readers take a name in double quotes as one word
// (interpreter/typed_words.h): the plain requests ("rm", "read", "write"
// ...) and the file families whose verbs read names from their words.
bool ReadsTypedNames(const std::string& first) {
  if (HoldsBlank(first)) return false;  // a whole line passed as one argument
  for (const char* family : {"fs:", "fsraw:", "fsmk:", "fsstat:", "fslock:"}) {
    if (first.rfind(family, 0) == 0) return true;
  }
  return IsPlainRequestVerb(ToLowerCopy(first));
}

// Where, among the words after the first, the text saved as written begins:
// at a word of markup (an element, a CDATA section) or at the body of a
// write (a content marker: "content:", "saying" ...). Words from there on
// are joined as they are.
bool OpensRawText(const std::string& lineSoFar, const std::string& word) {
  if (!word.empty() && word[0] == '<') return true;
  return FindPlainBodyOpening(lineSoFar + " ").at != std::string::npos ||
         FindPlainBodyOpening(word + " ").at != std::string::npos;
}

// In the quotes the option reader strips: double, else single when the
// value holds a double quote; a value holding both stays as it is.
std::string OptionValueQuoted(const std::string& value) {
  if (value.find('"') == std::string::npos) return "\"" + value + "\"";
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  return value;
}

// A port as the user wrote it: decimal digits only, at most 65535.
bool ReadPort(const std::string& text, std::uint32_t& port) {
  if (text.empty() || text.size() > 5) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

// The first complaint is the one reported.
void Complain(FrontArguments& result, const std::string& text) {
  if (result.usageError.empty()) result.usageError = "ERROR: " + text;
}

// The words the door answers itself; they take no other words.
bool IsDoorAnswer(const std::string& arg) { return arg == "--help" || arg == "--version"; }

}  // namespace

FrontArguments TakeFrontOptions(const std::vector<std::string>& args) {
  FrontArguments result;
  const bool grepLine = FirstWord(args) == "grep";
  bool wordSeen = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded) {
      result.words.push_back(arg);
      continue;
    }
    // "--" ends the options: what follows is the command line's, "--port"
    // and "--conf" included. Before the first word it is ours and goes;
    // after it, it belongs to the command ("grep -F -- --conf f").
    if (arg == "--") {
      optionsEnded = true;
      if (wordSeen) result.words.push_back(arg);
      continue;
    }
    const bool portOption = arg == "--port" || (arg == "-p" && !(grepLine && wordSeen));
    const bool folderOption = arg == "--conf" || arg == "--home" || arg == "--project" || arg == "--started-from";
    const bool reportOption = arg == "--start-report";
    if (portOption || folderOption || reportOption) {
      if (i + 1 == args.size()) {
        Complain(result, arg + " needs a value");
        continue;
      }
      const std::string& value = args[++i];
      std::uint32_t descriptor = 0;
      if (portOption && !ReadPort(value, result.port)) {
        Complain(result, arg + " takes a port number from 0 to 65535, not '" + value + "'");
      } else if (reportOption) {
        if (ReadPort(value, descriptor)) {
          result.startReport = static_cast<int>(descriptor);
        } else {
          Complain(result, arg + " takes a descriptor number, not '" + value + "'");
        }
      } else if (folderOption && (value.empty() || value[0] == '-')) {
        Complain(result, arg + " takes a folder, not '" + value + "' (write ./" + value + " for such a name)");
      } else if (arg == "--project") {
        result.projectFolder = value;
      } else if (arg == "--started-from") {
        result.startedFrom = value;
      } else if (folderOption) {
        result.homeOverride = value;
      }
      continue;
    }
    if (!wordSeen && !arg.empty() && arg[0] == '-' && !IsDoorAnswer(arg)) {
      Complain(result, "unknown option '" + arg + "'");
    }
    if (IsWord(arg)) wordSeen = true;
    result.words.push_back(arg);
  }
  if (result.words.size() > 1 && IsDoorAnswer(result.words[0])) {
    Complain(result, result.words[0] + " takes no other words");
  }
  return result;
}

std::string FrontUsage() {
  return "usage: mw [--port <port>] [--conf <folder>] <command line>\n"
         "       mw [--port <port>] [--conf <folder>]          (lines from standard input)\n"
         "       mw --help | --version\n"
         "  --port, -p <port>  the resident's port, 9999 unless given; 0 runs the line here, with no resident\n"
         "  --conf, --home <folder>  the data root, in place of the usual one\n";
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
  const bool grepLine = !words.empty() && words[0] == "grep";
  const bool optionLine = !words.empty() && TakesOptionValues(words[0]);
  bool namesLine = !words.empty() && ReadsTypedNames(words[0]);
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (namesLine && i > 0 && OpensRawText(line, word)) namesLine = false;
    if (!line.empty()) line += ' ';
    if (namesLine && i > 0) {
      line += TypedWordText(word);
    } else if (grepLine && NeedsQuotes(word)) {
      line += Quoted(word);
    } else if (optionLine && i > 0 && words[i - 1].rfind("--", 0) == 0 && HoldsBlank(word)) {
      line += OptionValueQuoted(word);
    } else {
      line += word;
    }
  }
  return line;
}

bool IsStopWord(const std::vector<std::string>& words) {
  return words.size() == 1 && (words[0] == "shutdown" || words[0] == "stop");
}

ServerRoad ClassifyServerLine(const std::string& line) {
  if (line == "boot") return ServerRoad::kBoot;
  if (line == "boot gui") return ServerRoad::kBootGui;
  if (line == "gui" || line == "up" || line == "serve" || line == "workstation") return ServerRoad::kGuiWord;
  if (Contains(line, "gui:start") || Contains(line, "orchestration:start")) return ServerRoad::kServerWords;
  if (Contains(line, "vc:start")) return ServerRoad::kVcStart;
  return ServerRoad::kNone;
}

bool StartsVersionControl(ServerRoad road, const std::string& line) {
  if (road == ServerRoad::kNone) return false;
  return road != ServerRoad::kServerWords || Contains(line, "vc:start");
}

std::string UiAddress(std::uint32_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/ui/"; }
std::string TerminalAddress(std::uint32_t port) { return UiAddress(port) + "term.html"; }
