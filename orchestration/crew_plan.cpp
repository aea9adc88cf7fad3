#include "orchestration/crew_plan.h"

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
