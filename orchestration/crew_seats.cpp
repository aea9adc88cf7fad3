#include "orchestration/crew_seats.h"

#include <algorithm>
#include <map>
#include <optional>
#include <mutex>
#include <set>

#include "bots/bot_home.h"
#include "chat/presence.h"
#include "orchestration/crew_names.h"
#include "orchestration/crew_state.h"
#include "support/chat_mutex.h"
#include "support/chat_name_rule.h"
#include "support/name_registry.h"

namespace {

std::map<std::string, std::set<std::string>>& Seats() {
  static auto* seats = new std::map<std::string, std::set<std::string>>;
  return *seats;
}

// Whether a piece of a name's key (NameSkeleton) is made only of the
// bytes a crew's name and a bot's name are made of, as every key of such a
// name is.
bool NameBytesOnly(const std::string& piece) {
  if (piece.empty() || piece.front() == '-') return false;
  return std::all_of(piece.begin(), piece.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Whether the name splits, at one of its "-", into a crew and a suffix that
// the standard list or the plan of an existing crew starts. Chat names
// compare as they read, so the name is taken apart by its key: the key of
// a crew and the key of a suffix must make it.
bool SplitsIntoSeat(const std::string& name) {
  const std::string key = NameSkeleton(name);
  // No bot's name is longer than 40 bytes; a key spells a letter in two
  // at most ("m" is "rn").
  if (key.size() > 80) return false;
  std::optional<std::set<std::string>> crewKeys;  // of the crews that exist, read when first needed
  for (size_t dash = key.find('-'); dash != std::string::npos; dash = key.find('-', dash + 1)) {
    const std::string crew = key.substr(0, dash), suffix = key.substr(dash + 1);
    if (!NameBytesOnly(crew) || !NameBytesOnly(suffix)) continue;
    for (const std::string& standard : CrewSeatSuffixes())
      if (suffix == NameSkeleton(standard)) return true;
    if (!crewKeys) {
      crewKeys.emplace();
      for (const std::string& existing : ListCrewNames()) crewKeys->insert(NameSkeleton(existing));
    }
    if (crewKeys->count(crew) != 0) return true;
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

void RegisterCrewSeatNameHolders() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RegisterNameHolders(HolderKind::kSeat, &IsCrewSeatName);
}
