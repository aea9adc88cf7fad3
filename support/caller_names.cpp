#include "support/caller_names.h"

#include "support/text.h"

bool IsReservedCallerName(const std::string& name) {
  static const char* const kReserved[] = {
      "versioncontrol", "console", "cli",         "system",      "server",      "operator",
      "mcp",            "a2a",     "interp",      "taskharness", "tickengine",  "teamfactory",
      "scanner",        "terminal", "tasksync",   "forum",       "_dm",         "external",
      "mw",  // the sender of the memory coach's direct messages
      "mw-engine", "mw-guard",  // the resident's own processes, as ps and the logs name them
  };
  std::string lower = ToLowerCopy(Trim(name));
  for (const char* reserved : kReserved)
    if (lower == reserved) return true;
  return false;
}
