// The WARMUP STATE block a booting bot receives with its third firmware
// part: the newest entry of the workspace's checkpoint log
// (<workspace>/current-work.md), who wrote it, and what the bot is to answer
// when asked about its warmth. Built afresh for every boot, so a checkpoint
// recorded a moment before reaches the next bot.
#pragma once

#include <string>

inline constexpr size_t kWarmupSectionLimit = 3000;

// The block for the bot, always beginning with two line feeds and ending
// without one. Reads the log whole; an absent or unreadable log gives the
// fixed cold-start text. The section is cut to at most 3,000 bytes on a
// character boundary, and bytes that are not UTF-8 become U+FFFD.
std::string BuildWarmupState(const std::string& botName);

// The block built from the log's bytes (the reading left out): for tests
// and for the builder above.
std::string WarmupStateFrom(const std::string& logBytes, const std::string& botName);

// The text of the block when no checkpoint log can be read.
std::string ColdStartWarmupState();
