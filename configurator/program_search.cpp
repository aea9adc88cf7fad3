#include "configurator/program_search.h"

#include "platform/files.h"
#include "support/environment.h"

std::string FindExecutableOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return "";
  const std::string path = GetEnvOrEmpty("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    if (colon == std::string::npos) colon = path.size();
    // An empty entry is the current folder.
    std::string candidate = colon > start ? path.substr(start, colon - start) : std::string(".");
    candidate += '/';
    candidate += name;
    const platform::FileStat st = platform::Stat(candidate);
    if (st.kind == platform::FileKind::File && (st.permissions & 0111) != 0) return candidate;
    start = colon + 1;
  }
  return "";
}

std::string FindPython() {
  std::string found = FindExecutableOnPath("python3");
  return found.empty() ? FindExecutableOnPath("python") : found;
}
