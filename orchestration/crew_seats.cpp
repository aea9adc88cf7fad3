#include "orchestration/crew_seats.h"

#include <map>
#include <set>

#include "chat/presence.h"
#include "orchestration/crew_names.h"

namespace {

std::map<std::string, std::set<std::string>>& Seats() {
  static auto* seats = new std::map<std::string, std::set<std::string>>;
  return *seats;
}

}  // namespace

void NoteCrewSeat(const std::string& crew, const std::string& bot) { Seats()[crew].insert(bot); }

std::vector<std::pair<std::string, bool>> RetireCrewSeats(const std::string& crew) {
  std::vector<std::pair<std::string, bool>> retired;
  std::set<std::string> done;
  for (const std::string& suffix : CrewSeatSuffixes()) {
    const std::string name = crew + "-" + suffix;
    retired.emplace_back(name, RetireBot(name));
    done.insert(name);
  }
  auto noted = Seats().find(crew);
  if (noted != Seats().end()) {
    for (const std::string& name : noted->second)
      if (done.insert(name).second) retired.emplace_back(name, RetireBot(name));
    Seats().erase(noted);
  }
  return retired;
}

void RenameCrewSeats(const std::string& from, const std::string& to) {
  auto noted = Seats().find(from);
  if (noted == Seats().end()) return;
  std::set<std::string> names = std::move(noted->second);
  Seats().erase(noted);
  Seats()[to].insert(names.begin(), names.end());
}
