// The process side of the platform layer: the standard input of this
// process, and outside programs run to completion with their output
// captured and a time limit that ends their whole process group.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Reads up to size bytes of standard input; interrupted reads are retried.
// Returns the count read, 0 at the end of the input, -1 on a read error.
long ReadStandardInput(char* buffer, std::size_t size);

// What one captured run left behind.
struct CapturedRun {
  // The pipe for the output could not be created (error holds errno).
  bool pipeFailed = false;
  // The program could not be started (error holds the errno of the failed
  // step: the folder, the program's lookup or its execution).
  bool launchFailed = false;
  int error = 0;
  // The process id of the program, which also names its process group.
  int processId = 0;
  // The time limit passed: the whole process group was killed.
  bool timedOut = false;
  // The run's cancel flag was raised: likewise killed.
  bool cancelled = false;
  // The exit status; 128 + the signal number when a signal ended the
  // program; 0 when it could not be read.
  std::uint32_t exitCode = 0;
  // Standard output and standard error as written, through one pipe.
  std::string output;
};

// Runs argv[0] (searched on PATH when it holds no "/") with the arguments,
// in the folder (the current one when empty), with standard input on
// /dev/null and standard output and error on one pipe, with the parent's
// environment plus a marker of the run ("MARROWIN_SHELL=<pid>:<n>",
// platform/marked_processes.h) and default signal dispositions. The program runs in a new
// session and process group whose leader is a small watchdog of ours: it
// waits for the program and passes its exit status on, and it carries
// PR_SET_PDEATHSIG, so that when this process dies (even by SIGKILL) the
// watchdog kills the whole group.
//
// Waits for the program for at most `limit`; past it, every process of the
// group gets SIGKILL and the program is waited for up to five more seconds
// (a program that still has not ended then is reaped by a detached thread).
// After the program has ended, output is read for at most one more second:
// a process that keeps the pipe open cannot keep the call waiting. Then the
// group is ended (EndProcessGroup): nothing the program started in it
// outlives the call. A process that left the group (setsid) outlives the
// call but not this process: EndAllProcessGroups finds it by the marker,
// and the guard (platform/resident_guard.h, started here) after a kill. Never throws for a failure of the run; a failure is in
// the result.
// A raised `cancel` (when given) ends the run as the limit does, with
// `cancelled` set instead of `timedOut`.
CapturedRun RunAndCapture(const std::vector<std::string>& argv, const std::string& folder,
                          std::chrono::milliseconds limit, const std::atomic<bool>* cancel = nullptr);

// How a streamed run is started.
struct StreamedRunSettings {
  std::string folder;                    // empty: the current one
  std::vector<std::string> environment;  // "NAME=value" entries added to the parent's
  // None: the run waits for the program as long as it runs; only the end of
  // this process (EndAllProcessGroups, the guard) ends it early.
  std::optional<std::chrono::milliseconds> limit;
  // When given and raised, the run ends as at its limit (the group is
  // killed), with `cancelled` set instead of `timedOut`. Must outlive the
  // call.
  const std::atomic<bool>* cancel = nullptr;
};

// Receives the program's output, standard output and error as written,
// chunk by chunk as it arrives; called on the thread that runs the program.
using OutputSink = std::function<void(const char* data, std::size_t size)>;

// RunAndCapture's run (the same watchdog, group, marker, pipe and ends),
// with the output handed to the sink as it arrives rather than collected:
// the result's output stays empty. The sink is not called after the call
// returns.
CapturedRun RunAndStream(const std::vector<std::string>& argv, const StreamedRunSettings& settings,
                         const OutputSink& sink);

// The first regular, executable file of that name in a folder of PATH that
// is an absolute path (empty and relative entries are passed over, so the
// current folder never supplies a program); empty when there is none or the
// name holds a "/".
std::string FindProgramOnPath(const std::string& name);

// Ends a process group: SIGTERM, then SIGKILL after a short grace for what
// is still running. Nothing happens when the group is already empty.
void EndProcessGroup(int processGroup);

// Ends every process group that RunAndCapture started and has not ended
// yet, and every process that carries the marker of one of its runs, for a
// process that is about to stop; from then on RunAndCapture starts nothing
// (its runs fail to launch with ECANCELED). Any thread.
void EndAllProcessGroups();

// Whether any process of the process group is still running (a process
// that has ended but was not reaped yet does not count).
bool ProcessGroupAlive(int processGroup);

// Sends SIGKILL to every process of the group; whoever started the leader
// reaps it. False when no process of the group could be signalled.
bool KillProcessGroup(int processGroup);

// This process's id.
int OwnProcessId();

// Waits at most `limit` for the process to end (one that has ended but is
// not reaped yet counts as ended); true when it has, or when no process of
// that id exists. Any process of the user, not only a child.
bool WaitProcessGone(int pid, std::chrono::milliseconds limit);

}  // namespace platform
