#include "bots/bot_name_holders.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/chat_mutex.h"
#include "support/chat_name_rule.h"
#include "support/name_registry.h"
#include "support/roots.h"

namespace {

// A folder of the bots folder bears the name (the folder is read at every
// question: a bot made by hand holds its name from then on).
bool BotFolderBears(const std::string& name) {
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(BotsDir(), entries).ok()) return false;
  for (const platform::DirEntry& entry : entries)
    if (entry.kind == platform::FileKind::Dir && SameChatName(entry.name, name)) return true;
  return false;
}

}  // namespace

void RegisterBotNameHolders() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RegisterNameHolders(HolderKind::kBot, &BotFolderBears);
}
