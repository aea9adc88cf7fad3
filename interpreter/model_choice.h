// What the plain dispatcher needs of the agent configurator for the model
// chooser: a bare "spawn" of Claude Code leaves the caller's identity waiting
// in the console's pendingSpawnChoice, and the caller's next plain line may
// answer it. The configurator builds on the interpreter, so it hands the two
// operations over at start-up with InstallModelChoiceServices, before any
// line runs. Until then no line names a model (a waiting identity simply
// stops waiting) and no session can be launched.
#pragma once

#include <string>

class Console;

struct ModelChoiceServices {
  // The model the text names (a number 1-4 or a model word of the chooser),
  // or "" when it names none.
  std::string (*parseModelChoice)(const std::string& text) = nullptr;
  // Starts Claude Code with the model and ends the current identity's wait;
  // returns the reply.
  std::string (*launchClaudeSession)(Console& console, const std::string& model) = nullptr;
};

// Replaces the installed operations with a copy. Meant for start-up.
void InstallModelChoiceServices(const ModelChoiceServices& services);

// The operations as installed: "" from the first when none is installed; an
// error reply from the second.
std::string ModelChoiceOf(const std::string& text);
std::string LaunchChosenModel(Console& console, const std::string& model);
