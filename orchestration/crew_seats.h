// The bots a crew's spawns and respawns started, by crew, so that recall,
// stasis and teardown end every one of them: the eight standard seats, a
// plan's own suffixes and the "-2" names a held seat got. Lives in memory
// only: a resident's workers end with it.
//
// Guarded by ChatMutex: every function but RegisterCrewSeatNameHolders (which
// takes it) expects it held.
#pragma once

#include <string>
#include <utility>
#include <vector>

void NoteCrewSeat(const std::string& crew, const std::string& bot);

// Retires the eight standard seats and every bot noted for the crew, and
// forgets the crew's notes. Returns the seats that existed (noted, or a bot
// of that name was there), the standard seats first: a crew started with
// one seat names that one alone.
std::vector<std::string> RetireCrewSeats(const std::string& crew);

// The notes follow a crew that changed its name.
void RenameCrewSeats(const std::string& from, const std::string& to);

// Whether the name (or one that reads alike: SameChatName) is a seat
// some crew may start: a noted one, crew + "-" + a standard suffix for any
// crew name, or crew + "-" + any plan suffix for a crew that exists (its
// state file). A crew made later starts its seats under names nobody from
// outside could have taken first.
bool IsCrewSeatName(const std::string& name);

// Registers IsCrewSeatName with the name registry (support/name_registry.h).
// Once, at the server start; takes ChatMutex.
void RegisterCrewSeatNameHolders();
