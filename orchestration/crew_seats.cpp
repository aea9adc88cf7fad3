#include "orchestration/crew_seats.h"

#include <map>
#include <mutex>
#include <set>

#include "bots/bot_home.h"
#include "chat/presence.h"
#include "orchestration/crew_names.h"
#include "orchestration/crew_state.h"
#include "support/chat_mutex.h"
#include "support/chat_name_rule.h"
#include "support/reserved_names.h"

namespace {

std::map<std::string, std::set<std::string>>& Seats() {
  static auto* seats = new std::map<std::string, std::set<std::string>>;
  return *seats;
}

// Whether the name splits, at one of its "-", into a crew and a suffix that
// the standard list or the plan of an existing crew starts.
bool SplitsIntoSeat(const std::string& name) {
  // Crew names are lower case; a seat's suffix may not be, and chat names
  // compare as they read: the name as read is what a crew and its suffix
  // must make.
  const std::string folded = NameSkeleton(name);
  if (folded.size() > 40) return false;  // no bot's name is longer
  for (size_t dash = folded.find('-'); dash != std::string::npos; dash = folded.find('-', dash + 1)) {
    const std::string crew = folded.substr(0, dash), suffix = folded.substr(dash + 1);
    if (!IsCrewName(crew) || !IsValidBotName(suffix)) continue;
    for (const std::string& standard : CrewSeatSuffixes())
      if (suffix == standard) return true;
    if (CrewStateExists(crew)) return true;
  }
  return false;
}

}  // namespace

void NoteCrewSeat(const std::string& crew, const std::string& bot) { Seats()[crew].insert(bot); }

std::vector<std::string> RetireCrewSeats(const std::string& crew) {
  std::vector<std::string> retired;
  std::set<std::string> noted;
  if (auto found = Seats().find(crew); found != Seats().end()) {
    noted = std::move(found->second);
    Seats().erase(found);
  }
  std::set<std::string> done;
  for (const std::string& suffix : CrewSeatSuffixes()) {
    const std::string name = crew + "-" + suffix;
    done.insert(name);
    if (RetireBot(name) || noted.count(name) != 0) retired.push_back(name);
  }
  for (const std::string& name : noted)
    if (done.insert(name).second) {
      RetireBot(name);
      retired.push_back(name);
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

bool IsCrewSeatName(const std::string& name) {
  for (const auto& [crew, seats] : Seats())
    for (const std::string& seat : seats)
      if (SameChatName(seat, name)) return true;
  return SplitsIntoSeat(name);
}

void ReserveCrewSeatNames() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RegisterReservedNames(&IsCrewSeatName);
}
