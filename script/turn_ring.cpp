#include "script/turn_ring.h"

#include <cstdio>
#include <utility>

#include "interpreter/console.h"
#include "script/turn_log.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/time.h"
#include "vcstore/store.h"

namespace {

// "YYYYMMDD-hhmmss": one log file per identity per process (and console).
std::string TurnLogStamp(const LocalDateTime& when) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", when.year, when.month, when.day, when.hour,
                when.minute, when.second);
  return buffer;
}

// A caller name comes from outside (an HTTP parameter, a chat name), so it
// becomes a folder only when it is exactly one harmless path segment.
bool UsableAsFolderName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

std::string TurnLogDirectory(Console& console, const std::string& identity) {
  if (identity == "console") {
    const VcStore* store = ActiveStore(console);
    return store != nullptr ? store->GetDiskRoot() : std::string();
  }
  if (!UsableAsFolderName(identity)) return std::string();
  const std::string directory = JoinPath(DataRoot() + "/bots", identity) + "/turns";
  MakeDirectories(directory);
  return directory;
}

TurnRing& RingOf(Console& console, const std::string& identity) {
  auto found = console.turnRings.find(identity);
  if (found == console.turnRings.end()) {
    found = console.turnRings.emplace(identity, MakeConsoleOwned(new TurnRing)).first;
  }
  return *found->second;
}

}  // namespace

void SelectTurnIdentity(Console& console, const std::string& name) {
  const std::string identity = name.empty() ? std::string("console") : name;
  console.currentIdentity = identity;
  if (!console.loggedIdentities.insert(identity).second) return;
  const std::string stamp = TurnLogStamp(LocalDateTimeNow());
  const std::string directory = TurnLogDirectory(console, identity);
  SetTurnLogPath(RingOf(console, identity), directory, stamp);
}

void OpenConsoleTurnLog(Console& console) { SelectTurnIdentity(console, "console"); }

TurnRing& CurrentTurnRing(Console& console) {
  if (console.loggedIdentities.count(console.currentIdentity) == 0) {
    SelectTurnIdentity(console, console.currentIdentity);
  }
  return RingOf(console, console.currentIdentity);
}

void RecordTurn(TurnRing& ring, const std::string& command, const std::vector<std::string>& tokens) {
  TurnRecord turn;
  turn.seq = ++ring.lastSeq;
  turn.ts = FormatDateTime(LocalDateTimeNow());
  turn.cmd = command;
  turn.tokens = tokens;
  AppendTurnToLog(ring, turn);
  ring.turns.push_back(std::move(turn));
  TrimTurnRing(ring);
}

void TrimTurnRing(TurnRing& ring) {
  while (ring.turns.size() > ring.depth) ring.turns.pop_front();
}

void SetTurnLogPath(TurnRing& ring, const std::string& directory, const std::string& stamp) {
  ring.logPath = directory.empty() ? std::string() : JoinPath(directory, "turnlog-" + stamp + ".md");
}
