// Finding the program a launch by name runs: the one search that starts a
// worker, that a worker's bridge uses for its agent program, and that every
// check before a launch uses, so that "found" before a spawn means the
// launch finds the same file. It follows the search of execvp: PATH
// unset is "/bin:/usr/bin"; an empty entry (and every relative one) is read
// against the folder the program will run in; a name with a "/" is not
// searched. A file that is there but cannot be run (no execute right, a
// folder) is passed over, as exec passes over EACCES, and named when no
// later entry holds a runnable one.
//
// Reads PATH and stats files only; no state, no lock.
#pragma once

#include <string>

namespace platform {

struct ProgramLookup {
  std::string path;     // the runnable file found ("" when none)
  std::string problem;  // when none: why, naming the program (and the file that cannot run)
  int error = 0;        // when none: ENOENT, or EACCES for a file that cannot run
};

// The program `name` as a launch in `folder` ("" for this process's own
// folder, a relative one read against it) would find it on this process's
// PATH; the path found is always a full one.
ProgramLookup LookUpProgram(const std::string& name, const std::string& folder);

}  // namespace platform
