// The shell runner: runs one shell line for a caller identity and returns its
// output as text. Running the line is the point of the feature: the line is
// the user's (or the agent's) own command and reaches /bin/sh unchanged.
// The directory commands (cd, chdir, pwd, pushd, popd) are answered here and
// change a lasting directory of the identity; every other line runs in a
// fresh /bin/sh that starts in that directory.
//
// Shell lines run only for callers whose door is trusted (CallerContext);
// any other caller gets the reply kShellRefusedReply.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One identity's shell directories. Guarded by ShellMutex().
struct ShellState {
  std::string cwd;       // absolute; never empty once the state exists
  std::string previous;  // the directory before the last change; "" at first
  std::vector<std::string> dirStack;  // the pushd stack; back() is the top
  bool moved = false;    // a directory command has changed cwd at least once
};

inline constexpr std::chrono::milliseconds kShellTimeLimit{120000};

// The reply to a shell line from a door that may not run one, and to a
// request that is neither a verb nor a program line.
extern const char kShellRefusedReply[];

// Whether the text holds a character by which /bin/sh chains, redirects or
// substitutes commands: ; | & < > ( ) $ ` CR LF NUL. Quotes and globs are
// not among them. Only a line free of these may run as a program line that
// the user did not mark with "!".
bool HoldsShellSyntax(const std::string& text);

// The exit status of a line the time limit ended, as timeout(1) gives it.
inline constexpr int kShellTimedOutStatus = 124;
// The exit status of a line ended because its caller left, as a shell
// gives it for Ctrl-C.
inline constexpr int kShellInterruptedStatus = 130;

// Runs the line for the identity ("" and "console" share one state).
// "(no command)" for a blank line. A result that begins with "ERROR" is a
// failure. A line that is not a built-in runs without ShellMutex held, for
// at most `limit`; past it the whole process group is killed, and so it is
// at once when the line is cancelled (support/line_cancel.h). *status,
// when given, gets the line's exit status: the shell's, kShellTimedOutStatus
// after the time limit, kShellInterruptedStatus after its caller left, 0 or
// 1 for a built-in, 1 when the line was refused or the shell could not
// start.
std::string RunShellLine(const std::string& line, const std::string& identity,
                         std::chrono::milliseconds limit = kShellTimeLimit, int* status = nullptr);

// A copy of the identity's shell directory (the state is created when
// absent: it starts in the executable's folder). Until a directory command
// of the identity has moved it, the caller's folder (CallerContext), when
// the caller sent one and it is a directory, stands in for it: a line runs
// where the user who typed it stands.
std::string GetShellCwd(const std::string& identity);

// The path made absolute against the directory: unquoted; "" gives the
// directory; a path beginning with "/" is kept, any other is joined to the
// directory; "." and ".." resolved; trailing "/" dropped (the root keeps it).
std::string ResolveAgainstCwd(const std::string& directory, const std::string& path);

// Forgets the identity's shell folders (a caller long unseen); its next
// line starts afresh. Takes ShellMutex().
void ReleaseShellState(const std::string& identity);

// The process-wide lock of every ShellState.
std::mutex& ShellMutex();

// The identity's state, created on first use. The caller holds ShellMutex().
ShellState& ShellStateFor(const std::string& identity);

// Answers a directory command in place: true when the line was one (out
// holds its answer, the state may have changed), false when it must run in
// the shell. A line that holds shell syntax (HoldsShellSyntax) is never a
// built-in. The caller holds ShellMutex() when the state is a shared one.
bool ShellBuiltins(const std::string& line, ShellState& state, std::string& out);

// Runs the line as "/bin/sh -c -- LINE" (so a line that begins with "-" is
// a command, not an option of the shell) in the directory, in a process
// group of its own that is ended once the shell has exited and its output
// is read: nothing the line started outlives it. Returns the finished
// output (or an "ERROR: " text when the shell cannot be started); *status
// as RunShellLine says. Inside a routed line the interpreter is let go
// while the shell runs (support/interpreter_wait.h): the caller holds no
// ShellMutex and passes nothing that points into the console.
std::string RunSystemShell(const std::string& line, const std::string& directory, std::chrono::milliseconds limit,
                           int* status = nullptr);

// A captured run turned into the runner's text: CR LF and lone CR become
// LF, trailing LFs go, then a kill note after a time-out or "[exit N]" for a
// non-zero exit code, and "(no output)" when nothing is left.
std::string FinishShellOutput(const std::string& captured, bool timedOut, std::uint32_t exitCode,
                              std::chrono::milliseconds limit);
