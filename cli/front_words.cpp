#include "cli/front_words.h"

#include <cstdlib>

namespace {

bool IsWord(const std::string& arg) { return !arg.empty() && arg[0] != '-'; }

bool TakesValue(const std::string& arg) {
  return arg == "--port" || arg == "-p" || arg == "--conf" || arg == "--home" || arg == "--project" ||
         arg == "--started-from";
}

// The first argument that is not empty and does not begin with '-', the
// values of the options skipped; empty when there is none.
std::string FirstWord(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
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

// In the quotes the option reader strips: double, else single when the
// value holds a double quote; a value holding both stays as it is.
std::string OptionValueQuoted(const std::string& value) {
  if (value.find('"') == std::string::npos) return "\"" + value + "\"";
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  return value;
}

}  // namespace

FrontArguments TakeFrontOptions(const std::vector<std::string>& args) {
  FrontArguments result;
  const bool grepLine = FirstWord(args) == "grep";
  bool wordSeen = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (hasValue && (arg == "--port" || (arg == "-p" && !(grepLine && wordSeen)))) {
      result.port = static_cast<std::uint32_t>(std::atoi(args[++i].c_str()));
      continue;
    }
    if (hasValue && (arg == "--conf" || arg == "--home")) {
      result.homeOverride = args[++i];
      continue;
    }
    if (hasValue && arg == "--project") {
      result.projectFolder = args[++i];
      continue;
    }
    if (hasValue && arg == "--started-from") {
      result.startedFrom = args[++i];
      continue;
    }
    if (IsWord(arg)) wordSeen = true;
    result.words.push_back(arg);
  }
  return result;
}

std::string JoinCommandLine(const std::vector<std::string>& words) {
  const bool grepLine = !words.empty() && words[0] == "grep";
  const bool optionLine = !words.empty() && TakesOptionValues(words[0]);
  std::string line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!line.empty()) line += ' ';
    if (grepLine && NeedsQuotes(word)) {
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
