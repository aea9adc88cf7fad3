#include "bots/bot_admin.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "bots/bot_files.h"
#include "bots/bot_home.h"
#include "chat/firmware_texts.h"
#include "support/chat_mutex.h"
#include "chat/presence.h"
#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/name_registry.h"
#include "support/paths.h"
#include "support/time.h"

namespace {

constexpr int kMoveAttempts = 10;
constexpr int kMovePauseMs = 100;

bool SeededFilePresent(const std::string& home, const std::string& name) {
  return platform::Lstat(JoinPath(home, name)).kind == platform::FileKind::File;
}

}  // namespace

std::string BotsListJson() {
  std::vector<platform::DirEntry> entries;
  std::vector<std::string> names;
  (void)platform::ListDirectory(BotsRootPath(), entries);
  for (const platform::DirEntry& entry : entries)
    if (entry.kind == platform::FileKind::Dir && entry.name[0] != '.' && entry.name != "versioncontrol" &&
        IsValidBotName(entry.name))
      names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  const std::uint64_t now = static_cast<std::uint64_t>(NowEpochMs());
  std::string items;
  for (const std::string& name : names) {
    std::uint64_t seen = 0;
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      auto found = LastSeenMap.find(name);
      if (found != LastSeenMap.end()) seen = found->second;
    }
    if (!items.empty()) items += ",";
    items += "{\"name\":" + BotJsonString(name) + ",\"online\":" + (IsLiveAt(seen, now) ? "true" : "false") +
             ",\"seeded\":" + (SeededFilePresent(BotHomePath(name), "init.md") ? "true" : "false") + "}";
  }
  return "{\"ok\":true,\"bots\":[" + items + "]}";
}

BotAnswer CreateBot(const std::string& name) {
  if (!IsValidBotName(name)) return BotError("400 Bad Request", "name must be [a-z0-9_-], <=40 chars");
  // Held from here until its folder holds it: no outside peer takes it
  // between the question and the folder.
  const HeldWhileMade held(name);
  if (!held.refused().empty()) return BotError("409 Conflict", held.refused());
  const std::string home = BotHomePath(name);
  if (platform::Lstat(home).kind != platform::FileKind::None) return BotError("409 Conflict", "bot already exists");
  MakeDirectories(BotsRootPath());
  CreateBotHome(name);
  bool complete = platform::Lstat(home).kind == platform::FileKind::Dir &&
                  platform::Lstat(JoinPath(home, "outbox")).kind == platform::FileKind::Dir;
  for (const char* file : {"init.md", "bot.cfg", "contexts.md"}) complete = complete && SeededFilePresent(home, file);
  for (int i = 0; i < kFirmwareParts; ++i)
    if (!FirmwareTexts[i].empty())
      complete = complete && SeededFilePresent(home, "boot-" + std::to_string(i + 1) + ".md");
  if (!complete) return BotError("500 Internal Server Error", "could not create the bot's home");
  return {"200 OK", "{\"ok\":true,\"name\":" + BotJsonString(name) + "}"};
}

BotAnswer DeleteBot(const std::string& name) {
  if (!BotHomeExists(name)) return BotError("404 Not Found", "no such bot");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    RetireBot(name);
  }
  const std::string trash = JoinPath(BotsRootPath(), ".trash");
  (void)platform::MakeDirectory(trash, 0700);
  const std::string target = JoinPath(trash, name + "-" + std::to_string(NowEpochMs()));
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    if (platform::RenameNoReplace(BotHomePath(name), target))
      return {"200 OK", "{\"ok\":true,\"trashed\":" + BotJsonString(target) + "}"};
    std::this_thread::sleep_for(std::chrono::milliseconds(kMovePauseMs));
  }
  return BotError("500 Internal Server Error", "could not move bot to .trash (files open?)");
}

BotAnswer DespawnBot(const std::string& name) {
  if (!IsValidBotName(name)) return BotError("400 Bad Request", "bad name");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    RetireBot(name);
  }
  return {"200 OK", "{\"ok\":true,\"despawned\":" + BotJsonString(name) + "}"};
}

BotAnswer BotContexts(const std::string& name) {
  if (!BotHomeExists(name)) return BotError("404 Not Found", "no such bot");
  std::string text;
  platform::ReadOptions options;
  options.noFollow = true;
  (void)platform::ReadWholeFile(JoinPath(BotHomePath(name), "contexts.md"), text, options);
  std::vector<std::string> kept;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t lead = line.find_first_not_of(" \t");
    line = lead == std::string::npos ? "" : line.substr(lead);
    if (!line.empty() && line[0] != '#') kept.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (kept.empty()) kept.push_back(name);
  std::string items;
  for (const std::string& line : kept) {
    if (!items.empty()) items += ',';
    items += BotJsonString(line);
  }
  return {"200 OK", "{\"ok\":true,\"contexts\":[" + items + "]}"};
}
