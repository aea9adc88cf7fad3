// The meistros and the state files are process-wide: tests that share one
// test process start from none of them, whatever ran before.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "nodes/node.h"
#include "nodes/node_list.h"
#include "orchestration/meistros.h"
#include "support/chat_mutex.h"

namespace orchestration_test {

// Tears every meistro down without saving, as a fresh process would start.
inline void ForgetMeistros() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  StateLoading = true;
  for (;;) {
    std::string name;
    for (Node* node : NodeList)
      if (IsBotNode(node) && (static_cast<BotNode*>(node)->flags & kBotFlagOrchestrator)) name = node->name;
    if (name.empty()) break;
    DeleteMeistro(name);
  }
  StateLoading = false;
}

// Removes a state file, whatever it is, and the unreadable ones set aside
// beside it.
inline void RemoveStateFile(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  if (!std::filesystem::is_directory(path.parent_path(), ignored)) return;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path(), ignored))
    if (entry.path().filename().string().rfind(path.filename().string() + ".unreadable-", 0) == 0)
      std::filesystem::remove_all(entry.path(), ignored);
}

// No meistro and no meistros.state: a save still on its way lands first.
inline void ResetMeistros() {
  FlushMeistros();
  ForgetMeistros();
  RemoveStateFile(MeistrosStatePath());
}

}  // namespace orchestration_test
