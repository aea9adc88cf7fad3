// The in-process chat tests share one workspace per test process: the
// resident's workspace root is fixed at its first use, so the process moves
// into a fresh temporary folder before anything asks for it. Tests keep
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
    if (chdir(made.c_str()) != 0) std::abort();
    WorkspaceRoot();
    EnsureChatFolders();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Workspace(), ignored);
    });
    return made;
  }());  // never destroyed: the exit handler still reads it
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
