// The five fixed texts that a bot is booted with, in boot order: the memory
// doctrine, then the four boot stages (coldboot, warm-up, systems check,
// boot-failure recovery). The chat plays them into a booting bot, and every
// new bot home keeps a copy as boot-1.md to boot-5.md. None ends with a line
// feed; the warm-up gets the live WARMUP STATE block appended by its player.
#pragma once

#include <array>
#include <string_view>

inline constexpr int kFirmwareParts = 5;

// Read-only, process-wide; entry i is firmware part i + 1.
extern const std::array<std::string_view, kFirmwareParts> FirmwareTexts;
