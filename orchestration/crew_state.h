// The crew state file: <workspace>/.Marrowin/teams/<crew>.state, two lines
// "spawn-state=<word>" and "at=<ms since 1970>". It is the only record that
// a crew exists; the routes write it and the tick engine reads it.
//
// Locks: writes and the rename of one crew's file take that crew's own
// mutex (the atomic write's temporary name is fixed), so two writers leave
// one whole file, the later winning. Readers take no lock: a file is only
// ever replaced whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CrewStateEntry {
  std::string crew;
  std::string state;
};

// What a state file says: "none" and "0" when missing; "at" only when all
// digits.
struct CrewStateFile {
  std::string state = "none";
  std::string at = "0";
};

std::string CrewStatesDir();
std::string CrewStatePath(const std::string& crew);

// Replaces the file whole; false when it could not be written (the state
// stays in memory only; callers do not report it).
bool WriteCrewState(const std::string& crew, const std::string& state);

CrewStateFile ReadCrewState(const std::string& crew);

// Whether a state file exists for the crew (a crew channel).
bool CrewStateExists(const std::string& crew);

// One entry per "<crew>.state" file whose crew is a valid crew name, in
// byte order of the names.
std::vector<CrewStateEntry> ListCrewStates();

// Moves the file to the new crew's name; never over an existing file.
bool MoveCrewState(const std::string& from, const std::string& to);
