// Finding the outside programs the setup runs (claude, python3, node)
// without running one: the search every launch uses
// (platform/program_lookup.h), from this process's folder.
#pragma once

#include <string>

// The path of the program called name as a launch would find it on PATH,
// or "" when none (a name with a "/" is not searched: "").
std::string FindExecutableOnPath(const std::string& name);

// "python3", else "python": the interpreter that runs the hook scripts.
std::string FindPython();
