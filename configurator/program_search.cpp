#include "configurator/program_search.h"

#include "platform/program_lookup.h"

std::string FindExecutableOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  return platform::LookUpProgram(name, "").path;
}

std::string FindPython() {
  std::string found = FindExecutableOnPath("python3");
  return found.empty() ? FindExecutableOnPath("python") : found;
}
