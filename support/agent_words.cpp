#include "support/agent_words.h"

namespace {

// The words as the bridge splits them (blanks and tabs), each with its
// quote marks taken out as a launch line would.
std::vector<std::string> ExecWords(const std::string& exec) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < exec.size()) {
    size_t blank = exec.find_first_of(" \t", at);
    if (blank == std::string::npos) blank = exec.size();
    std::string word;
    for (size_t i = at; i < blank; ++i)
      if (exec[i] != '"' && exec[i] != '\'' && exec[i] != '\\') word += exec[i];
    if (!word.empty()) words.push_back(word);
    at = blank + 1;
  }
  return words;
}

const AgentOption* FindAllowed(const std::string& name) {
  for (const AgentOption& option : AllowedAgentOptions())
    if (name == option.name) return &option;
  return nullptr;
}

std::string AllowedList() {
  std::string list;
  for (const AgentOption& option : AllowedAgentOptions())
    list += std::string(list.empty() ? "" : ", ") + option.name + (option.takesWord ? " WORD" : "");
  return list;
}

std::string NotAllowed(const std::string& what) {
  return "ERROR: " + what + " is not allowed for the agent program: a dock, adapter setting or plan passes only " +
         AllowedList();
}

}  // namespace

const std::vector<AgentOption>& AllowedAgentOptions() {
  // The model the seat runs, and more detail in the worker's log.
  static const std::vector<AgentOption> options = {
      {"--model", true},
      {"--verbose", false},
  };
  return options;
}

const std::vector<std::string>& AgentCredentialVariables() {
  // An API key, a bearer token for a gateway, and the token a
  // subscription's login gives.
  static const std::vector<std::string> names = {
      "ANTHROPIC_API_KEY",
      "ANTHROPIC_AUTH_TOKEN",
      "CLAUDE_CODE_OAUTH_TOKEN",
  };
  return names;
}

bool IsAgentCredentialVariable(const std::string& key) {
  for (const std::string& name : AgentCredentialVariables())
    if (key == name) return true;
  return false;
}

std::string SplicedWordError(const std::string& slot, const std::string& word) {
  if (word.empty() || word[0] != '-') return std::string();
  return "ERROR: the " + slot + " '" + word +
         "' may not begin with '-' (the agent program would read it as an option)";
}

std::string AgentExecError(const std::string& exec) {
  const std::vector<std::string> words = ExecWords(exec);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals);
    const AgentOption* option = word[0] == '-' ? FindAllowed(name) : nullptr;
    if (!option) return NotAllowed(word[0] == '-' ? "option " + name : "the word '" + word + "'");
    if (!option->takesWord) {
      if (equals != std::string::npos) return NotAllowed("option " + word);
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      value = words[++i];
    }
    if (value.empty()) return "ERROR: a word is missing after '" + name + "'";
    const std::string slot = name == "--model" ? "model" : "word after " + name;
    if (std::string error = SplicedWordError(slot, value); !error.empty()) return error;
  }
  return std::string();
}

std::string AgentSettingsError(const std::string& settings) {
  size_t start = 0;
  for (;;) {
    const size_t bar = settings.find('|', start);
    const std::string piece = settings.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    const size_t equals = piece.find('=');
    const std::string key = equals == std::string::npos ? std::string() : piece.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : piece.substr(equals + 1);
    std::string error;
    if (key == "exec") error = AgentExecError(value);
    if (key == "model") error = SplicedWordError("model", value);
    if (!error.empty()) return error;
    if (bar == std::string::npos) return std::string();
    start = bar + 1;
  }
}
