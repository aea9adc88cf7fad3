// Running another program in this process's place (execv), for a front door
// that hands its arguments on to the program that does the work.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Replaces this process with the program at `program`, given argv (whose
// first entry is the name the program is shown under), the same
// environment, descriptors and folder. Returns only on failure, with errno.
int ReplaceProcess(const std::string& program, const std::vector<std::string>& argv);

// Makes standard input unbuffered, so that a line read from it leaves the
// rest unread for the program that replaces this process.
void ReadStandardInputUnbuffered();

}  // namespace platform
