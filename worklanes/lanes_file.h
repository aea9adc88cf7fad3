// The five work lanes as records, and their file worklanes.dat both ways.
//
// The file is lines of '|'-separated fields with no escaping:
//   lane|<n>|<busy 1|0>|<started ms>|<updated ms>|<worker>|<title>
//   step|<n>|<state byte>|<text>|<note>
// so every text field goes through SanitizeLaneField before it is written.
// Everything here is pure; the table, its lock and its file live in
// lanes_table.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The number of lanes; lane numbers run from 1 to kLaneCount.
inline constexpr int kLaneCount = 5;

struct LaneStep {
  std::string text;
  // 'o' waiting, '>' active, 'x' done, '!' failed; any other byte read from
  // the file is kept as it is.
  char state = 'o';
  std::string note;
};

// A lane has work exactly when its title is non-empty; it is offered to a new
// job only when busy is false (free, or completed and still shown).
struct WorkLane {
  bool busy = false;
  std::string title;
  std::string worker;
  std::vector<LaneStep> steps;
  std::int64_t started = 0;  // ms since 1970 when the job was loaded
  std::int64_t updated = 0;  // ms since 1970 of the last change
};

using LaneArray = std::array<WorkLane, kLaneCount>;

// The text with every '|', CR and LF replaced by a blank.
std::string SanitizeLaneField(const std::string& text);

// The file's bytes for the lanes: lanes without a title are left out, so
// five free lanes give an empty text.
std::string FormatLanesFile(const LaneArray& lanes);

// The lanes read from the file's bytes. Malformed lines are skipped one by
// one; a step counts only after the line of its lane.
LaneArray ParseLanesFile(const std::string& bytes);
