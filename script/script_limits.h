// The bounds every script line, record query and replay runs within. A line
// that reaches one stops with one "ERROR: " line instead of running on or
// exhausting memory or the stack.
#pragma once

#include <cstddef>
#include <cstdint>

// Statements entered and expression nodes evaluated share this budget per
// line.
inline constexpr std::int64_t kScriptStepLimit = 2000000;

// Statement, expression and query trees deeper than this are refused before
// they are printed or run: printing and evaluation recurse once per level.
inline constexpr std::size_t kMaxTreeDepth = 1000;

// A line's output, and any one value, stop growing at this size.
inline constexpr std::size_t kMaxScriptBytes = 16u * 1024 * 1024;

// Replays inside replays (an action whose lines run actions) nest at most
// this deep, and one command line runs at most this many replayed lines.
inline constexpr int kMaxReplayDepth = 8;
inline constexpr int kMaxReplayLines = 10000;
