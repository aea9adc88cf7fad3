#include "cli/tool_words.h"

#include "cli/front_words.h"

#include "configurator/claude_setup.h"
#include "configurator/session_emitter.h"

namespace {

struct ToolWordRow {
  const char* word;
  int (*run)();
  bool inDoor;
};

int EmitContextWord() { return RunSkillifyCommand(); }

constexpr ToolWordRow kToolWords[] = {
    {"claude-setup", [] { return RunClaudeSetup(true); }, false},
    {"env-check", RunEnvCheck, false},
    {"env-setup", RunEnvSetup, false},
    {"skillify", RunSkillifyCommand, true},
    {"claude.emit-context", EmitContextWord, true},
};

const ToolWordRow* RowOf(const std::string& word) {
  for (const ToolWordRow& row : kToolWords)
    if (word == row.word) return &row;
  return nullptr;
}

}  // namespace

ToolWordCall FindToolWord(const std::vector<std::string>& rawArgs) {
  // The options may stand anywhere ("mw --port P skillify"); the word must
  // be all that is left.
  const FrontArguments front = TakeFrontOptions(rawArgs);
  ToolWordCall call;
  if (front.words.size() == 1 && RowOf(front.words[0]) != nullptr) {
    call.word = front.words[0];
    call.home = front.homeOverride;
  }
  return call;
}

bool ToolWordRunsInDoor(const std::string& word) {
  const ToolWordRow* row = RowOf(word);
  return row != nullptr && row->inDoor;
}

int RunToolWord(const std::string& word) {
  const ToolWordRow* row = RowOf(word);
  return row != nullptr ? row->run() : 2;
}
