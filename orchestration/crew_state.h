// The crew state file: <workspace>/.Marrowin/teams/<crew>.state, the lines
// "spawn-state=<word>" and "at=<ms since 1970>", and once a spawn started
// seats, "seats=<bot>:<role>,..." (crew_plan.h), which later state changes
// keep. It is the only record that a crew exists; the routes write it and
// the tick engine reads it.
//
// Locks: writes and the rename of one crew's file take that crew's own
// mutex (the atomic write's temporary name is fixed), so two writers leave
// one whole file, the later winning. Readers take no lock: a file is only
// ever replaced whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orchestration/crew_plan.h"

struct CrewStateEntry {
  std::string crew;
  std::string state;
  std::string seats;  // the "seats=" value
};

// What a state file says: "none" and "0" when missing; "at" only when all
// digits.
struct CrewStateFile {
  std::string state = "none";
  std::string at = "0";
  std::string seats;  // the "seats=" value; "" when none
};

std::string CrewStatesDir();
std::string CrewStatePath(const std::string& crew);

// Replaces the file whole, keeping its seats; false when it could not be
// written (callers do not report it).
bool WriteCrewState(const std::string& crew, const std::string& state);

// A spawn that started seats: the state becomes "up" and the seats are
// recorded, added to those already there while the crew is up or draining
// from a spawn of this process (its seats still run), else in their place.
bool WriteCrewSpawned(const std::string& crew, const std::vector<CrewSeat>& started);

CrewStateFile ReadCrewState(const std::string& crew);

// Whether a state file exists for the crew (a crew channel).
bool CrewStateExists(const std::string& crew);

// Names every crew's channel as this machine's (chat/outside_channels.h),
// so no peer from outside is in it, even when it is opened by name. Called
// once at the server's start; takes ChatMutex.
void ClaimCrewChannels();

// The crew of every "<crew>.state" file whose crew is a valid crew name, in
// byte order; no file is read.
std::vector<std::string> ListCrewNames();

// One entry per crew ListCrewNames gives, its file read.
std::vector<CrewStateEntry> ListCrewStates();

// Moves the file to the new crew's name; never over an existing file.
bool MoveCrewState(const std::string& from, const std::string& to);
