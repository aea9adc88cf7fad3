// Children that stay in their parent's process group: what a worker (the
// chat bridge) runs for its bot, so that ending the worker's group ends
// them too. The worker is the subreaper of its descendants
// (BecomeChildSubreaper in platform/worker.h), so what they leave behind
// becomes its child, is swept between runs and ended with it.
//
// Not for a process with other owners of children: the sweep reaps any
// ended child. No state is kept.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace platform {

struct GroupRun {
  bool launchFailed = false;
  int error = 0;          // errno of a failed launch
  bool timedOut = false;  // the limit passed: the child got SIGKILL
  int exitCode = -1;      // 128 + signal when a signal ended it
  std::string output;     // its standard output
};

// Runs argv[0] (found by LookUpProgram, program_lookup.h) with the arguments and the environment
// entries added ("NAME=value"), standard input on /dev/null, standard
// output captured, standard error inherited. Waits for the child at most
// `limit`; after it ended, output still arriving is read for at most 200
// ms (a descendant holding the pipe cannot hold the caller).
GroupRun RunInThisGroup(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                        std::chrono::milliseconds limit);

// Reaps every child that has ended (waitpid(-1, WNOHANG)); live strays
// stay. Call only while no RunInThisGroup is running.
void SweepEndedChildren();

// Ends everything this process started or adopted: SIGTERM to the other
// members of its process group and to its children, SIGKILL after the
// grace to what is left, all reaped. This process is not signalled.
void EndOwnGroupAndChildren(std::chrono::milliseconds grace);

// The id of this process's parent (1 or a subreaper once it died).
int ParentProcessId();

}  // namespace platform
