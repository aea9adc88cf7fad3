// A fresh home for one test: HOME in a temporary folder (Claude Code's
// folder below it), the data root beside it, no CLAUDE_CONFIG_DIR or
// XDG_CONFIG_HOME from the machine. Helpers write and read whole files.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../platform/temp_folder.h"
#include "support/roots.h"

namespace configurator_testing {

class ClaudeHome {
 public:
  ClaudeHome() {
    for (const char* name : {"CLAUDE_CONFIG_DIR", "USERPROFILE", "XDG_CONFIG_HOME", "ProgramData", "XDG_DATA_HOME"})
      env_.Unset(name);
    env_.Set("HOME", tmp_.path() + "/home");
    std::filesystem::create_directories(tmp_.path() + "/home");
    SetDataRootOverride(tmp_.path() + "/data");
  }
  ~ClaudeHome() { SetDataRootOverride(""); }

  std::string home() const { return tmp_.path() + "/home"; }
  std::string claude() const { return home() + "/.claude"; }
  std::string data() const { return tmp_.path() + "/data"; }
  std::string root() const { return tmp_.path(); }
  testing_files::EnvGuard& env() { return env_; }

 private:
  testing_files::TempFolder tmp_;
  testing_files::EnvGuard env_;
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace configurator_testing
