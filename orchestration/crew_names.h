// Crews and their seats by name. A crew is a name; its seats are bots named
// crew + "-" + suffix. The eight standard seats carry their model class in
// the suffix's letter: f fable, o opus, s sonnet, h haiku.
#pragma once

#include <string>
#include <vector>

#include "support/crew_name.h"

// f1, f2, o1, o2, s1, s2, h1, h2, in this order.
const std::vector<std::string>& CrewSeatSuffixes();


// Whether the name is crew + "-" + one of the standard suffixes.
bool IsStandardSeat(const std::string& crew, const std::string& name);

// The model class of a seat by the letter after its last "-": "fable",
// "opus", "sonnet", else "haiku".
std::string SeatModelClass(const std::string& seat);

// The character after the last "-" of the seat; '?' when it has none.
char SeatTierLetter(const std::string& seat);

// The text after the last "-" (the whole name without one).
std::string SeatSuffixOf(const std::string& seat);
