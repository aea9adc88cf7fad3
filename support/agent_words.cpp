#include "support/agent_words.h"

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

}  // namespace

std::string SplicedWordError(const std::string& slot, const std::string& word) {
  if (word.empty() || word[0] != '-') return std::string();
  return "ERROR: the " + slot + " '" + word +
         "' may not begin with '-' (the agent program would read it as an option)";
}

std::string PermissionOptionIn(const std::vector<std::string>& words) {
  for (const std::string& word : words) {
    const std::string option = ToLowerCopy(word.substr(0, word.find('=')));
    for (const char* denied : kPermissionOptions)
      if (option == denied) return word.substr(0, word.find('='));
  }
  return std::string();
}

std::string AgentExecError(const std::vector<std::string>& words) {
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
