#include "interpreter/model_choice.h"

#include <atomic>

namespace {

std::atomic<std::string (*)(const std::string&)> gParse{nullptr};
std::atomic<std::string (*)(Console&, const std::string&)> gLaunch{nullptr};

}  // namespace

void InstallModelChoiceServices(const ModelChoiceServices& services) {
  gParse.store(services.parseModelChoice);
  gLaunch.store(services.launchClaudeSession);
}

std::string ModelChoiceOf(const std::string& text) {
  const auto parse = gParse.load();
  return parse != nullptr ? parse(text) : std::string();
}

std::string LaunchChosenModel(Console& console, const std::string& model) {
  const auto launch = gLaunch.load();
  return launch != nullptr ? launch(console, model) : std::string("ERROR: spawn is not available in this build");
}
