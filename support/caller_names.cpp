#include "support/caller_names.h"

#include <algorithm>

#include "support/text.h"

const std::vector<std::string>& ReservedCallerNames() {
  static const std::vector<std::string> reserved = {
      "versioncontrol", "console", "cli",         "system",      "server",      "operator",
      "mcp",            "a2a",     "interp",      "taskharness", "tickengine",  "teamfactory",
      "scanner",        "terminal", "tasksync",   "forum",       "_dm",         "external",
      "mw",  // the sender of the memory coach's direct messages
      "mw-engine", "mw-guard",  // the resident's own processes, as ps and the logs name them
  };
  return reserved;
}

bool IsReservedCallerName(const std::string& name) {
  const std::vector<std::string>& reserved = ReservedCallerNames();
  return std::find(reserved.begin(), reserved.end(), ToLowerCopy(Trim(name))) != reserved.end();
}
