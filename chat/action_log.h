// The action log: a bounded ring of what bots did in the chat (records,
// direct messages, queued commands, command results), numbered by its own
// sequence and read back by the debug stream and the crews' tick engine. It
// lives in memory only.
//
// Guarded by ChatMutex: every function and every reader holds it.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

inline constexpr size_t kActionLogCapacity = 3000;
inline constexpr size_t kActionDetailLimit = 400;

struct ActionEntry {
  std::uint64_t seq;
  std::string text;  // {"seq","ts","bot","action","detail"} on one line
};

extern std::deque<ActionEntry>& ActionLog;  // oldest first, at most 3000
extern std::uint64_t ActionSeq;             // the last number given out

// Appends one action record; a detail over 400 bytes is cut on a character
// boundary and gets "...". Texts are made valid UTF-8. Caller holds
// ChatMutex.
void AppendActionLog(const std::string& bot, const std::string& action, const std::string& detail);

// The records whose number is above `since`, oldest first, separated by
// commas, at most `limit` of them (the newest). Caller holds ChatMutex.
std::string ActionLogSince(std::uint64_t since, size_t limit);
