#include "orchestration/crew_state.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "chat/outside_channels.h"
#include "orchestration/crew_names.h"
#include "platform/files.h"
#include "support/chat_mutex.h"
#include "support/disk_io.h"
#include "support/json.h"
#include "support/orch_hook.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/time.h"

namespace {

constexpr const char* kSuffix = ".state";
// A state file holds three short lines; 32 seats of 81 bytes fit well.
constexpr std::uint64_t kMaxStateBytes = 1 << 16;

// One mutex per crew name, made on first use and kept for the process.
std::mutex& CrewFileMutex(const std::string& crew) {
  static std::mutex* guard = new std::mutex;
  static auto* mutexes = new std::map<std::string, std::unique_ptr<std::mutex>>;
  std::lock_guard<std::mutex> lock(*guard);
  std::unique_ptr<std::mutex>& slot = (*mutexes)[crew];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string CrewStatesDir() { return JoinPath(JoinPath(WorkspaceRoot(), ".Marrowin"), "teams"); }

std::string CrewStatePath(const std::string& crew) { return JoinPath(CrewStatesDir(), crew + kSuffix); }

namespace {

// The open pages learn a crew's state as its file now says it ("null" once
// the file is gone). Caller holds the crew's file mutex, so the events of
// one crew leave in the order of its writes.
void TellCrew(const std::string& crew, const std::string& state, const std::string& at) {
  if (!OrchHookFilled()) return;
  // A file edited by hand may hold no time, or one with leading zeros or
  // more digits than a number holds: the event still carries a JSON number.
  const std::string number = at.empty() || at.size() > 18 ? "0" : std::to_string(std::stoull(at));
  FireOrchHook(kOrchCrew, crew, "{\"spawn-state\":\"" + JsonEscape(ToValidUtf8(state)) + "\",\"at\":" + number + "}");
}

// Caller holds the crew's file mutex.
bool WriteLocked(const std::string& crew, const std::string& state, const std::string& seats) {
  if (!MakeDirectories(CrewStatesDir())) return false;
  const std::string at = std::to_string(static_cast<std::int64_t>(NowEpochMs()));
  std::string content = "spawn-state=" + state + "\nat=" + at + "\n";
  if (!seats.empty()) content += "seats=" + seats + "\n";
  if (!WriteFileAtomic(CrewStatePath(crew), content, 0600)) return false;
  TellCrew(crew, state, at);
  return true;
}

}  // namespace

bool WriteCrewState(const std::string& crew, const std::string& state) {
  std::lock_guard<std::mutex> lock(CrewFileMutex(crew));
  return WriteLocked(crew, state, ReadCrewState(crew).seats);
}

namespace {

// The crews whose seats this process started: the seats a file recorded
// before the resident started again run no more. Guarded by its mutex.
std::mutex& SpawnedHereMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::set<std::string>& SpawnedHere() {
  static auto* crews = new std::set<std::string>;
  return *crews;
}

bool WasSpawnedHere(const std::string& crew) {
  std::lock_guard<std::mutex> lock(SpawnedHereMutex());
  return SpawnedHere().count(crew) != 0;
}

}  // namespace

bool WriteCrewSpawned(const std::string& crew, const std::vector<CrewSeat>& started) {
  std::lock_guard<std::mutex> lock(CrewFileMutex(crew));
  const CrewStateFile before = ReadCrewState(crew);
  const bool running = (before.state == "up" || before.state == "draining") && WasSpawnedHere(crew);
  const std::vector<CrewSeat> seats = running ? MergeCrewSeats(ReadCrewSeats(before.seats), started) : started;
  if (!WriteLocked(crew, "up", CrewSeatsText(seats))) return false;
  std::lock_guard<std::mutex> here(SpawnedHereMutex());
  SpawnedHere().insert(crew);
  return true;
}

CrewStateFile ReadCrewState(const std::string& crew) {
  CrewStateFile file;
  // Only the regular file at the name, never waiting for a FIFO's writer:
  // the tick and every crew route read it, spawns before they write it.
  std::string content;
  if (!platform::ReadWholeFile(CrewStatePath(crew), content, {.regularOnly = true, .maxBytes = kMaxStateBytes}).ok())
    return file;
  for (const std::string& raw : SplitLinesRaw(content)) {
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "spawn-state") file.state = value;
    if (key == "at" && AllDigits(value)) file.at = value;
    if (key == "seats") file.seats = value;
  }
  return file;
}

bool CrewStateExists(const std::string& crew) {
  return platform::Stat(CrewStatePath(crew)).kind == platform::FileKind::File;
}

void ClaimCrewChannels() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  RegisterMachineChannels(&CrewStateExists);
}

std::vector<std::string> ListCrewNames() {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(CrewStatesDir(), entries);
  std::vector<std::string> crews;
  for (const platform::DirEntry& entry : entries) {
    const std::string& name = entry.name;
    if (name.size() <= 6 || name.compare(name.size() - 6, 6, kSuffix) != 0) continue;
    const std::string crew = name.substr(0, name.size() - 6);
    if (IsCrewName(crew)) crews.push_back(crew);
  }
  std::sort(crews.begin(), crews.end());
  return crews;
}

std::vector<CrewStateEntry> ListCrewStates() {
  std::vector<CrewStateEntry> list;
  for (const std::string& crew : ListCrewNames()) {
    CrewStateFile file = ReadCrewState(crew);
    list.push_back({crew, std::move(file.state), std::move(file.seats)});
  }
  return list;
}

bool MoveCrewState(const std::string& from, const std::string& to) {
  if (from == to) return false;
  std::scoped_lock lock(CrewFileMutex(from), CrewFileMutex(to));
  if (!platform::RenameNoReplace(CrewStatePath(from), CrewStatePath(to)).ok()) return false;
  if (OrchHookFilled()) {
    FireOrchHook(kOrchCrew, from, "null");
    const CrewStateFile moved = ReadCrewState(to);
    TellCrew(to, moved.state, moved.at);
  }
  std::lock_guard<std::mutex> here(SpawnedHereMutex());
  if (SpawnedHere().erase(from) != 0) SpawnedHere().insert(to);
  return true;
}
