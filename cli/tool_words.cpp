#include "cli/tool_words.h"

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
  ToolWordCall call;
  if (rawArgs.size() == 1 && RowOf(rawArgs[0]) != nullptr) {
    call.word = rawArgs[0];
  } else if (rawArgs.size() == 3 && (rawArgs[0] == "--conf" || rawArgs[0] == "--home") && !rawArgs[1].empty() &&
             RowOf(rawArgs[2]) != nullptr) {
    call.word = rawArgs[2];
    call.home = rawArgs[1];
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
