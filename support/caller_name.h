// The shape every caller name from outside must have before any door uses
// it (a "?bot=" parameter, a header, a chat name): it becomes a turn-history
// key, a folder or file name and a record field, so it may hold only
// letters, digits, ".", "_" and "-", at most 64 bytes, and is neither "."
// nor "..". Doors test this first and compare reserved names afterwards, so
// that "console%00" (a reserved name with a NUL behind it) is refused.
#pragma once

#include <string>

inline constexpr std::size_t kCallerNameLimit = 64;

bool IsWellFormedCallerName(const std::string& name);

// The environment variable that names the worker bot a process was started
// for; the worker's children inherit it, so an "mw mcp" in its process tree
// acts as that bot.
inline constexpr const char* kWorkerBotVariable = "MW_WORKER_BOT";
