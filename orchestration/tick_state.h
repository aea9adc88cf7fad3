// The tick engine's shared state: its two locks, the tick counter, the
// containers that remember queries, escalations and picked-up questions for
// the life of the process, the clock it reads, and the two chat operations
// every part of it uses.
//
// Lock order: TickRunMutex first (held for a whole tick); then one at a
// time TickStateMutex, ChatMutex or the interpreter lock (inside each bridge
// call), never two of these at once. TickStateMutex guards the containers
// below and is held only around operations on them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

extern std::mutex& TickRunMutex;
extern std::mutex& TickStateMutex;

// Incremented at the start of every tick, under TickRunMutex.
extern std::uint64_t TickCounter;

struct PendingQuery {
  std::string crew;
  std::string leafKey;
  std::string seat;
  std::int32_t step;
  std::uint64_t sentAt;  // the start of the tick that sent it
};

struct EscalationRecord {
  std::string crew;
  std::string taskId;
  std::string leafKey;
  std::string fromSeat;
  std::string holder;
  std::int32_t leafNumber;
  std::uint64_t escalatedAt;
};

// Guarded by TickStateMutex.
extern std::vector<PendingQuery>& PendingQueries;
extern std::map<std::string, std::uint64_t>& LeafClock;
extern std::set<std::string>& EscalatedLeaves;
extern std::vector<EscalationRecord>& EscalationList;
extern std::set<std::string>& PickedUpQuestions;
// Action-log numbers of takeover answers that named a bare leaf number
// while their holder waited for two leaves of it: never read again.
extern std::set<std::uint64_t>& SpentTakeoverAnswers;

// Empties every container and the counter (a test's fresh start). Takes
// both locks.
void ResetTickState();

// The tick's clock in ms since 1970: the wall clock unless a test set
// another.
using TickClock = std::uint64_t (*)();
std::uint64_t TickNow();
void SetTickClock(TickClock clock);  // nullptr: the wall clock again

// A saturating difference: later - earlier, 0 when earlier is later.
inline std::uint64_t Elapsed(std::uint64_t later, std::uint64_t earlier) {
  return later > earlier ? later - earlier : 0;
}

// A direct message from "server". Takes ChatMutex.
void DmFromServer(const std::string& addressee, const std::string& text);

// Whether the action log holds a record of the bot later than `since`,
// walking from the newest and stopping at the first record with a time not
// later than since. Takes ChatMutex.
bool BotActedSince(const std::string& bot, std::uint64_t since);

// The "ts" number and the "bot" text of an action-log record (0 and "" when
// absent).
std::uint64_t ActionRecordTime(const std::string& record);
std::string ActionRecordBot(const std::string& record);
