// The tool words only the engine runs: they write Claude Code's settings,
// the environment and the autostart entry, with the whole configurator.
#include "cli/tool_words.h"

#include "configurator/claude_setup.h"

namespace {

struct EngineToolWordRow {
  const char* word;
  int (*run)();
};

constexpr EngineToolWordRow kEngineToolWords[] = {
    {"claude-setup", [] { return RunClaudeSetup(SetupReport::kAttended); }},
    {"env-check", RunEnvCheck},
    {"env-setup", RunEnvSetup},
};

}  // namespace

int RunToolWord(const std::string& word) {
  for (const EngineToolWordRow& row : kEngineToolWords)
    if (word == row.word) return row.run();
  return RunDoorToolWord(word);
}
