// The claude_code adapter: every prompt runs the "claude" command-line tool
// from PATH once, in print mode, with the words of the "exec=" setting
// (for example "--model opus") as further arguments ("model=" adds
// "--model" when exec names none), and its standard
// output is the answer. The tool's own credential variables
// (AgentCredentialVariables: ANTHROPIC_API_KEY and its kin), given as
// settings, reach it in its environment, never in its argv, which every
// user of the machine can read; no other setting reaches the environment.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/adapter_abi.h"
#include "support/agent_words.h"

namespace {

constexpr int kTimeLimitMs = 300000;

bool Contains(std::string text, const char* word) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text.find(word) != std::string::npos;
}

bool IsSecretKey(const std::string& key) {
  return Contains(key, "key") || Contains(key, "token") || Contains(key, "secret") || Contains(key, "pass");
}

}  // namespace

struct MwAdapter {
  const MwAdapterHost* host = nullptr;
  std::vector<std::string> execWords;
  std::vector<std::string> environment;
  std::string model;  // "model=": --model unless exec names one
};

extern "C" {

MwAdapter* mw_adapter_open(const char*, const char* config, const MwAdapterHost* host) {
  if (!host || !host->run) return nullptr;
  auto* adapter = new MwAdapter;
  adapter->host = host;
  const std::string text = config ? config : "";
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    const std::string piece = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    const size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      const std::string key = piece.substr(0, equals), value = piece.substr(equals + 1);
      if (key == "exec") {
        // The resident refuses secret options in exec; one that comes
        // anyway (a hand-edited file) is left out rather than put in argv.
        bool skipNext = false;
        size_t at = 0;
        while (at < value.size()) {
          size_t blank = value.find_first_of(" \t", at);
          if (blank == std::string::npos) blank = value.size();
          const std::string word = value.substr(at, blank - at);
          at = blank + 1;
          if (word.empty()) continue;
          if (skipNext) {
            skipNext = false;
            continue;
          }
          const std::string option = word.substr(0, word.find('='));
          if (word[0] == '-' && IsSecretKey(option) && !Contains(option, "file") && !Contains(option, "path")) {
            skipNext = word.find('=') == std::string::npos;
            continue;
          }
          adapter->execWords.push_back(word);
        }
      } else if (key == "model") {
        adapter->model = value;
      } else if (IsAgentCredentialVariable(key)) {
        adapter->environment.push_back(key + "=" + value);
      }
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return adapter;
}

char* mw_adapter_ask(MwAdapter* adapter, const char* prompt) {
  if (!adapter || !prompt) return nullptr;
  // A prompt is outside text: one that starts with "-" would read as an
  // option of the tool, so it gets a leading blank.
  std::string text = prompt;
  if (!text.empty() && text[0] == '-') text.insert(text.begin(), ' ');
  std::vector<std::string> words{"claude", "-p", text};
  words.insert(words.end(), adapter->execWords.begin(), adapter->execWords.end());
  bool namesModel = false;
  for (const std::string& word : adapter->execWords) namesModel = namesModel || word.rfind("--model", 0) == 0;
  if (!adapter->model.empty() && !namesModel) words.insert(words.end(), {"--model", adapter->model});
  std::vector<const char*> argv, env;
  for (const std::string& word : words) argv.push_back(word.c_str());
  for (const std::string& item : adapter->environment) env.push_back(item.c_str());
  int exitCode = 0;
  char* output = adapter->host->run(argv.data(), static_cast<int>(argv.size()), env.data(),
                                    static_cast<int>(env.size()), kTimeLimitMs, &exitCode);
  // A failure is an "ERROR: " answer, as every failure of the system is:
  // the chat shows it, and the OpenAI-style gateway answers it as a 502
  // instead of passing it off as the model's reply.
  if (!output) return strdup("ERROR: claude could not be started: is it on PATH?");
  std::string answer = output;
  std::free(output);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  if (exitCode == 124) answer += (answer.empty() ? "" : "\n") + std::string("(claude ran past its time limit)");
  if (answer.empty() && exitCode != 0) {
    answer = "ERROR: claude ended with exit status " + std::to_string(exitCode) + " and no answer";
  }
  return strdup(answer.c_str());
}

void mw_adapter_close(MwAdapter* adapter) { delete adapter; }

}  // extern "C"
