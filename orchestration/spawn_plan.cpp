#include "orchestration/spawn_plan.h"

#include "bots/bot_home.h"
#include "support/agent_words.h"

namespace {

const char* const kSpawnDash = " \xe2\x80\x94 ";

std::string Malformed(const std::string& piece) {
  return "malformed plan entry '" + piece + "' (want <suffix>:<role>, both plain tokens a-z0-9_-)";
}

}  // namespace

const std::vector<SpawnSeat>& DefaultSpawnPlan() {
  static const std::vector<SpawnSeat> plan = {{"o1", "opus"}, {"s1", "sonnet"}, {"h1", "haiku"}, {"h2", "haiku"}};
  return plan;
}

const std::vector<SpawnSeat>& RoleMemoSeats() {
  static const std::vector<SpawnSeat> seats = {{"o1", "opus"}, {"s1", "sonnet"}};
  return seats;
}

PlanReading ParseSpawnPlan(const std::string& crew, const std::string& plan) {
  PlanReading reading;
  size_t start = 0;
  while (start <= plan.size()) {
    size_t comma = plan.find(',', start);
    if (comma == std::string::npos) comma = plan.size();
    const std::string piece = plan.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    const size_t colon = piece.find(':');
    if (colon == std::string::npos) return {{}, Malformed(piece)};
    const std::string suffix = piece.substr(0, colon), role = piece.substr(colon + 1);
    if (std::string error = SplicedWordError("plan seat", suffix); !error.empty()) return {{}, error};
    if (std::string error = SplicedWordError("plan role", role); !error.empty()) return {{}, error};
    if (!IsValidBotName(suffix) || !IsValidBotName(role) || crew.size() + 1 + suffix.size() > 40)
      return {{}, Malformed(piece)};
    if (reading.seats.size() == kMaxPlanSeats) return {{}, "plan too large (max 32 seats)"};
    reading.seats.push_back({suffix, role});
  }
  if (reading.seats.empty()) reading.seats = DefaultSpawnPlan();
  return reading;
}

std::vector<TeamMemo> TeamMemos(const std::string& crew, std::int64_t nowMs) {
  const std::string& c = crew;
  std::vector<TeamMemo> memos = {
      {"team-shared/" + c, "charter", "{crew, charter, " + c + "}",
       "crew '" + c + "'" + kSpawnDash + "8 seats (" + c + "-f1/f2 fable, " + c + "-o1/o2 opus, " + c + "-s1/s2 sonnet, " +
           c + "-h1/h2 haiku), spawned ts " + std::to_string(nowMs)},
      {"workers/" + c, "gotchas", "{workers, gotchas, " + c + "}",
       "append-only workers context for " + c + kSpawnDash + "one fact per memo, typed, keyworded"},
  };
  for (const SpawnSeat& seat : RoleMemoSeats())
    memos.push_back({c + "-" + seat.seatSuffix, "role", "{role, " + seat.seatRole + ", seat}",
                     "seat " + c + "-" + seat.seatSuffix + kSpawnDash + "role " + seat.seatRole});
  return memos;
}
