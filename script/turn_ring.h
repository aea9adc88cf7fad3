// Turns: every command line the interpreter runs becomes one numbered turn of
// the identity that ran it ("console" for the local console, otherwise the
// caller name the line arrived with). The turns of one identity are kept in
// a bounded ring, newest last, and written through to that identity's turn
// log (turn_log.h) before they enter the ring, so turns that have left the
// ring can still be read back.
//
// Locking: rings, the console's loggedIdentities and currentIdentity have no
// lock of their own. Everything here runs under the console's interpreter
// lock (the line router holds it for the whole line), or on the single
// thread of the command-line road.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class Console;

constexpr std::uint64_t kDefaultTurnDepth = 128;

// One executed line. The ring owns its records by value.
struct TurnRecord {
  std::uint32_t seq = 0;            // 1 for a ring's first turn, then 2, 3, ...
  std::string ts;                   // local time "YYYY-MM-DD hh:mm:ss"
  std::string cmd;                  // the command text the recorder gave
  std::vector<std::string> tokens;  // the answer tokens; may be empty
};

// The history of one identity, owned by the console's turnRings.
// Invariants once a recording or a depth change completes: turns holds at
// most depth records, their seq values are consecutive and the last one is
// lastSeq; logPath is set at most once.
struct TurnRing {
  std::deque<TurnRecord> turns;  // oldest first
  std::uint64_t depth = kDefaultTurnDepth;
  std::uint32_t lastSeq = 0;     // seq of the newest turn ever recorded; only grows
  std::string logPath;           // full path of the turn log; empty: no log
  bool logChecked = false;       // the log was opened and its front matter settled
  TurnRecord readBack;           // the one slot a turn read back from the log lands in
};

// Makes the name ("console" when empty) the console's current identity. On
// the name's first use in this console it fixes the ring's log path, with a
// stamp of the local time now: the console's log goes into the disk root of
// the active store (else the primary store; none when that root is empty);
// any other identity's into DataRoot()/bots/<name>/turns, which is created
// here (a failure shows later as appends that fail). A name that cannot be
// one folder name ("." "..", or holding "/", "\", ":" or NUL) gets no log.
void SelectTurnIdentity(Console& console, const std::string& name);

// Selects "console", so the console's log path is fixed before any line
// runs. The front end calls it once, right after building the console.
void OpenConsoleTurnLog(Console& console);

// The ring of the console's current identity, selecting the identity first
// when it was never selected. Created on first use; lives as long as the
// console.
TurnRing& CurrentTurnRing(Console& console);

// Appends one turn: the next seq, the local time, the command and tokens.
// Written to the log first (a failing log costs only the log line), then
// pushed on the ring, which is trimmed to its depth. Never fails.
void RecordTurn(TurnRing& ring, const std::string& command, const std::vector<std::string>& tokens);

// Drops the oldest turns while the ring holds more than its depth.
void TrimTurnRing(TurnRing& ring);

// logPath = directory + "/turnlog-" + stamp + ".md", or "" for an empty
// directory.
void SetTurnLogPath(TurnRing& ring, const std::string& directory, const std::string& stamp);
