// Starting a program that outlives its starter: the resident that a client
// starts must not hold the client's terminal or pipes (so that `$(mw ...)`
// returns) and must not become the client's child to reap.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Runs argv[0] (a path) with the arguments, in a new session, with standard
// input, output and error on /dev/null, no other descriptor inherited but
// handedFd (above 2; -1: none), which the program holds under the same
// number, and the working folder given (unchanged when empty). The program is started
// through an intermediate child that exits at once, so the started program
// is adopted by init; started by a resident, it also leaves the resident's
// own cgroup (platform/own_cgroup.h), which ends with the resident. True
// when the program could be executed; its process id then goes to
// *startedPid when given (who started what answers later can tell).
bool SpawnDetached(const std::vector<std::string>& argv, const std::string& workingFolder,
                   int* startedPid = nullptr, int handedFd = -1);

}  // namespace platform
