// The in-process chat tests share one workspace per test process: a fresh
// temporary folder made the data root (which holds ".Marrowin") before
// anything asks for it. Tests keep
// apart by using channel and bot names of their own. The folder goes when
// the process ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "chat/channels.h"
#include "support/roots.h"

namespace chat_test {

inline const std::string& Workspace() {
  static const std::string& folder = *new std::string([] {
    char pattern[] = "/tmp/mw-chat-XXXXXX";
    std::string made = mkdtemp(pattern);
    // The workspace is the data root (or, in older builds, the folder the
    // process started in): both point at the temporary folder.
    SetDataRootOverride(made);
    if (chdir(made.c_str()) != 0) std::abort();
    if (WorkspaceRoot() != made) std::abort();
    EnsureChatFolders();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Workspace(), ignored);
    });
    return made;
  }());  // never destroyed: the exit handler still reads it
  // Again on every use: a test that starts a real resident may have pointed
  // the override elsewhere.
  SetDataRootOverride(folder);
  return folder;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace chat_test
