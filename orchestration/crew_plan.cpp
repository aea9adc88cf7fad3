#include "orchestration/crew_plan.h"

#include <string_view>

#include "bots/bot_home.h"
#include "orchestration/crew_names.h"
#include "orchestration/crew_state.h"

std::vector<CrewSeat> ReadCrewSeats(const std::string& text) {
  std::vector<CrewSeat> seats;
  size_t start = 0;
  while (start < text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string entry = text.substr(start, comma - start);
    start = comma + 1;
    const size_t colon = entry.find(':');
    if (colon == std::string::npos) continue;
    CrewSeat seat{entry.substr(0, colon), entry.substr(colon + 1)};
    if (IsValidBotName(seat.bot) && IsValidBotName(seat.role)) seats.push_back(std::move(seat));
  }
  return seats;
}

std::string CrewSeatsText(const std::vector<CrewSeat>& seats) {
  std::string text;
  for (const CrewSeat& seat : seats) text += (text.empty() ? "" : ",") + seat.bot + ":" + seat.role;
  return text;
}

std::vector<CrewSeat> MergeCrewSeats(const std::vector<CrewSeat>& kept, const std::vector<CrewSeat>& added) {
  std::vector<CrewSeat> merged = kept;
  for (const CrewSeat& seat : added) {
    bool known = false;
    for (const CrewSeat& have : merged) known = known || have.bot == seat.bot;
    if (!known) merged.push_back(seat);
  }
  return merged;
}

std::string RuleSeat(const std::string& crew, const std::vector<CrewSeat>& seats, const std::string& suffix) {
  const std::string standard = crew + "-" + suffix;
  if (seats.empty()) return standard;
  for (const CrewSeat& seat : seats)
    if (seat.bot == standard) return seat.bot;
  const std::string model = SeatModelClass(standard);
  for (const CrewSeat& seat : seats)
    if (seat.role == model) return seat.bot;
  // A role given as a model of its own ("claude-x") still says its tier in
  // the seat's suffix.
  const std::string prefix = crew + "-";
  for (const CrewSeat& seat : seats)
    if (!suffix.empty() && seat.bot.size() > prefix.size() && seat.bot.compare(0, prefix.size(), prefix) == 0 &&
        seat.bot[prefix.size()] == suffix[0])
      return seat.bot;
  return seats.front().bot;
}

std::string CrewRuleSeat(const std::string& crew, const std::string& suffix) {
  return RuleSeat(crew, ReadCrewSeats(ReadCrewState(crew).seats), suffix);
}

namespace {

// Tiers from low to high, by model class and by the letter a standard
// seat's suffix starts with; 0 for anything else.
constexpr const char* kTierClasses[] = {"haiku", "sonnet", "opus", "fable"};
constexpr std::string_view kTierLetters = "hsof";

int TierOfClass(const std::string& model) {
  for (int i = 0; i < 4; ++i)
    if (model == kTierClasses[i]) return i + 1;
  return 0;
}

int TierOfLetter(char letter) {
  const size_t at = kTierLetters.find(letter);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int SeatTier(const std::string& crew, const std::vector<CrewSeat>& seats, const std::string& bot) {
  for (const CrewSeat& seat : seats)
    if (seat.bot == bot && TierOfClass(seat.role) != 0) return TierOfClass(seat.role);
  // A seat of the crew by its name; one named after another crew (a crew
  // renamed since its spawn) by the letter after its last "-".
  const std::string prefix = crew + "-";
  const bool ofThisCrew = bot.size() > prefix.size() && bot.compare(0, prefix.size(), prefix) == 0;
  return TierOfLetter(ofThisCrew ? bot[prefix.size()] : SeatTierLetter(bot));
}

}  // namespace

std::string EscalationSeat(const std::string& crew, const std::vector<CrewSeat>& seats, const std::string& seat) {
  const int from = SeatTier(crew, seats, seat);
  if (from != 1 && from != 2) return "";
  const std::string standard = crew + (from == 1 ? "-s1" : "-o1");
  if (seats.empty()) return standard;
  std::string nearest;
  int nearestTier = 0;
  for (const CrewSeat& each : seats) {
    const int tier = SeatTier(crew, seats, each.bot);
    if (tier <= from) continue;
    if (each.bot == standard) return standard;
    if (nearestTier == 0 || tier < nearestTier) {
      nearest = each.bot;
      nearestTier = tier;
    }
  }
  return nearest;
}

std::string CrewEscalationSeat(const std::string& crew, const std::string& seat) {
  return EscalationSeat(crew, ReadCrewSeats(ReadCrewState(crew).seats), seat);
}
