#include "platform/program_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/env.h"

namespace platform {

namespace {

constexpr const char* kDefaultPath = "/bin:/usr/bin";  // execvp's own when PATH is unset

// A file exec would run: a regular file this process may execute.
bool Runnable(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

bool Present(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0;
}

// A relative place read against the launch's (full) folder.
std::string InFolder(const std::string& place, const std::string& folder) {
  if (place.empty()) return folder;
  if (place[0] == '/') return place;
  return folder + (folder.back() == '/' ? "" : "/") + place;
}

// The launch's folder as a full path: a relative one is read against this
// process's folder, as the launch's change into it will be, so the file
// found is the same whichever folder later reads the path.
std::string FullFolder(const std::string& folder) {
  if (!folder.empty() && folder[0] == '/') return folder;
  const std::string here = CurrentDirectory().value_or(".");
  return folder.empty() ? here : here + "/" + folder;
}

ProgramLookup NotRunnable(const std::string& name, const std::string& file) {
  ProgramLookup found;
  found.error = EACCES;
  found.problem = (name == file ? name : name + " is at " + file + ", which") + " is not an executable file";
  return found;
}

}  // namespace

ProgramLookup LookUpProgram(const std::string& name, const std::string& launchFolder) {
  ProgramLookup found;
  const std::string folder = FullFolder(launchFolder);
  if (name.empty()) {
    found.error = ENOENT;
    found.problem = "no program named";
    return found;
  }
  if (name.find('/') != std::string::npos) {
    const std::string file = InFolder(name, folder);
    if (Runnable(file)) {
      found.path = file;
      return found;
    }
    if (Present(file)) return NotRunnable(name, file);
    found.error = ENOENT;
    found.problem = name + " does not exist";
    return found;
  }
  const char* variable = std::getenv("PATH");
  const std::string path = variable != nullptr ? variable : kDefaultPath;
  std::string unrunnable;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    const std::string entry = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    std::string file = InFolder(entry, folder);
    file += (file.back() == '/' ? "" : "/") + name;
    if (Runnable(file)) {
      found.path = file;
      return found;
    }
    if (unrunnable.empty() && Present(file)) unrunnable = file;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  if (!unrunnable.empty()) return NotRunnable(name, unrunnable);
  found.error = ENOENT;
  found.problem = name + " is not on PATH";
  return found;
}

}  // namespace platform
