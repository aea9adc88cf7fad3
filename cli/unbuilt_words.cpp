#include "cli/unbuilt_words.h"

namespace {

struct UnbuiltWord {
  const char* word;
  bool alone;  // only as the single argument
};

// One row per word; take a row out when its subsystem is wired in main.
constexpr UnbuiltWord kUnbuiltWords[] = {
    {"terminal", false},
};

}  // namespace

std::string UnbuiltFrontWord(const std::vector<std::string>& rawArgs, const std::vector<std::string>& words) {
  for (const UnbuiltWord& row : kUnbuiltWords) {
    if (row.alone) {
      // Alone among the words: an option before or after it is the
      // option's ("mw --conf D skillify").
      if (words.size() == 1 && words[0] == row.word) return row.word;
      continue;
    }
    if ((!rawArgs.empty() && rawArgs[0] == row.word) || (!words.empty() && words[0] == row.word)) return row.word;
  }
  return std::string();
}

std::string UnbuiltWordReply(const std::string& word) {
  return "ERROR: " + word + " is not available in this build";
}
