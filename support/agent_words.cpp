#include "support/agent_words.h"

#include <vector>

#include "support/text.h"

namespace {

// The agent program's options that widen what it may do without asking:
// bypass and modes, tool allow and deny lists, extra folders, and the files
// or plugins that could carry any of those.
constexpr const char* kPermissionOptions[] = {
    "--dangerously-skip-permissions",
    "--allow-dangerously-skip-permissions",
    "--permission-mode",
    "--permission-prompts",
    "--permission-prompt-tool",
    "--allowedtools",
    "--allowed-tools",
    "--disallowedtools",
    "--disallowed-tools",
    "--add-dir",
    "--mcp-config",
    "--settings",
    "--setting-sources",
    "--plugin-dir",
    "--plugin-url",
};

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

std::string PermissionOptionIn(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const std::string option = ToLowerCopy(word.substr(0, word.find('=')));
    for (const char* denied : kPermissionOptions)
      if (option == denied) return word.substr(0, word.find('='));
  }
  return std::string();
}

}  // namespace

std::string SplicedWordError(const std::string& slot, const std::string& word) {
  if (word.empty() || word[0] != '-') return std::string();
  return "ERROR: the " + slot + " '" + word +
         "' may not begin with '-' (the agent program would read it as an option)";
}

std::string AgentExecError(const std::string& exec) {
  const std::vector<std::string> words = ExecWords(exec);
  const std::string denied = PermissionOptionIn(words);
  if (!denied.empty())
    return "ERROR: exec option '" + denied +
           "' changes the agent program's permissions; no dock, plan or route may hand it on";
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i].rfind("--model=", 0) == 0) {
      const std::string error = SplicedWordError("model", words[i].substr(8));
      if (!error.empty()) return error;
    }
    if (words[i] != "--model") continue;
    if (i + 1 == words.size()) return "ERROR: the model is missing after '--model'";
    const std::string error = SplicedWordError("model", words[i + 1]);
    if (!error.empty()) return error;
  }
  return std::string();
}
