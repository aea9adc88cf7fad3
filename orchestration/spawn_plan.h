// Spawn plans: which seats a crew spawn starts, read from the plan text
// "<suffix>:<role>,<suffix>:<role>,...", and the memos every spawn seeds.
// Pure text work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SpawnSeat {
  std::string seatSuffix;
  std::string seatRole;  // the model word handed to the factory
};

// o1 opus, s1 sonnet, h1 haiku, h2 haiku: a plan with no entry.
const std::vector<SpawnSeat>& DefaultSpawnPlan();
// o1 opus, s1 sonnet: the seats that get a role memo at every spawn.
const std::vector<SpawnSeat>& RoleMemoSeats();

inline constexpr size_t kMaxPlanSeats = 32;

// The seats, or an error text (the route's 400 answer) when an entry is
// malformed or the plan holds more than 32. Nothing is trimmed; an entry
// is malformed without ":", with an empty or invalid suffix or role, or
// when crew + "-" + suffix would pass 40 bytes.
struct PlanReading {
  std::vector<SpawnSeat> seats;
  std::string error;
};
PlanReading ParseSpawnPlan(const std::string& crew, const std::string& plan);

struct TeamMemo {
  std::string memoContext;
  std::string memoTopic;
  std::string memoKeywords;
  std::string memoText;
};

// The charter, the workers' gotchas and one role memo per RoleMemoSeats row.
std::vector<TeamMemo> TeamMemos(const std::string& crew, std::int64_t nowMs);
