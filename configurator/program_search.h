// Finding the outside programs the setup runs (claude, python3, node) the
// way a shell would, without running one: the PATH entries in order, the
// first executable regular file of that name.
#pragma once

#include <string>

// The full path of the first PATH entry's executable file called name, or
// "" when none (an empty PATH entry means the current folder).
std::string FindExecutableOnPath(const std::string& name);

// "python3", else "python": the interpreter that runs the hook scripts.
std::string FindPython();
