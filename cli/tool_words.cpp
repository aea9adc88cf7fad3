#include "cli/tool_words.h"

#include "cli/front_words.h"

#include "configurator/session_emitter.h"

namespace {

struct ToolWordRow {
  const char* word;
  // How the lean front door runs the word; nullptr for the words only the
  // engine runs (tool_words_engine.cpp), which would link the whole
  // configurator into the door.
  int (*runInDoor)();
};

int EmitContextWord() { return RunSkillifyCommand(); }

constexpr ToolWordRow kToolWords[] = {
    {"claude-setup", nullptr},
    {"env-check", nullptr},
    {"env-setup", nullptr},
    {"skillify", RunSkillifyCommand},
    {"claude.emit-context", EmitContextWord},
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
  return row != nullptr && row->runInDoor != nullptr;
}

int RunDoorToolWord(const std::string& word) {
  const ToolWordRow* row = RowOf(word);
  return row != nullptr && row->runInDoor != nullptr ? row->runInDoor() : 2;
}
