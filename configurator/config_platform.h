// The config.* family: the registry of configuration modules (agent
// runtimes, named agents, memory back-ends), its listing and per-module
// description for people and, as JSON, for agents, and the forwarding of
// config.claude.* and config.callsigns.* to those families. Constant data
// only; no state.
#pragma once

#include <cstddef>
#include <string>

#include "configurator/verb_row.h"

class Console;

struct ModuleRow {
  const char* id;
  const char* label;
  const char* summary;
  bool active;
  const char* category;
  const char* doc;
  const VerbRow* verbs;  // nullptr for a module without verbs
  std::size_t nverbs;
};

inline constexpr std::size_t kModuleCount = 8;
extern const ModuleRow kModuleRegistry[kModuleCount];

// The row whose id equals the given one, ASCII case ignored; nullptr when none.
const ModuleRow* FindModule(const std::string& id);

std::string ConfigPlatform(Console& console, const std::string& verb, const std::string& args);

void InstallConfigFamily();
