// The one rule for a crew's name, on every door that takes one (the team
// routes, the task grammar, the tick): 1 to 40 bytes of a-z, 0-9, "_" and
// "-", not beginning with "-" (a crew's name stands in its seats' command
// lines: never an option), and not a name the system speaks as. Lower case
// only: the chat lower-cases channel names when a client joins, so an
// upper-case crew could never be joined.
#pragma once

#include <string>

// Empty when the name is a crew name; otherwise why not, as a door says it:
// "crew required (...)" for an empty name, "the crew name '-rf' may not
// begin with '-' (...)" as for every word an agent program is handed, "crew
// name 'server' is reserved (...)" for a name the system speaks as, else
// "bad crew name 'A b' (...)".
std::string CrewNameProblem(const std::string& crew);

// CrewNameProblem(crew) is empty.
bool IsCrewName(const std::string& crew);
