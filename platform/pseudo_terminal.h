// Pseudo-terminals: a child program on the slave side of a new pty, in a
// session of its own with the pty as its controlling terminal. The caller
// keeps the master descriptor; reads, writes and the size go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// A started child: its pid (which also names its session and first process
// group), the master side of its pty (close-on-exec, non-blocking: a write
// never waits inside the kernel where nothing can call it off) and the
// environment marker every process of the session inherits
// ("MARROWIN_TERMINAL=<this pid>:<n>", platform/marked_processes.h). pid
// and master are -1, with error holding the errno, when nothing was
// started.
struct PtyChild {
  int pid = -1;
  int master = -1;
  int error = 0;
  std::string marker;
  unsigned long long start = 0;  // the child's start time (clock ticks since boot)
};

// Starts a program on a new pty of cols x rows: a non-empty command line as
// "/bin/sh -c LINE" (running a shell line is the job here); an empty one as
// the user's shell ($SHELL, else the password database's, else /bin/sh).
// The child gets the caller's environment (TERM=xterm-256color when TERM is
// unset) with the session's marker, the folder given (empty: the caller's
// current folder; one that cannot be entered is a failure), default
// signal dispositions, an empty signal mask and no descriptor beyond 0, 1
// and 2. A program that cannot be executed is reported as a failure, and its
// child is reaped. The resident's guard (platform/resident_guard.h) is
// started first, so the session ends with this process however it ends.
PtyChild StartInPty(const std::string& commandLine, std::uint16_t cols, std::uint16_t rows,
                    const std::string& folder = "");

// The user's shell: $SHELL when it is an absolute path, else the password
// database's, else /bin/sh.
std::string UserShell();

// Waits up to timeoutMs for output on the master (-1: no limit). Returns the
// count read, 0 when nothing came within the time, -1 at the end of the
// output (EIO once every slave holder has gone, or another error).
long ReadPty(int master, char* buffer, std::size_t size, int timeoutMs);

// Writes all the bytes (interrupted and short writes continue). While the
// program does not read its input the write waits, asking stillWanted
// every 100 ms whether to go on; false on an error, at the end of the
// session, or when stillWanted answers false (some bytes may have gone).
bool WritePty(int fd, const std::string& bytes, const std::function<bool()>& stillWanted);

// TIOCSWINSZ on the master; the foreground group gets SIGWINCH.
bool ResizePty(int master, std::uint16_t cols, std::uint16_t rows);

// A close-on-exec duplicate of the descriptor, -1 on failure.
int DuplicateDescriptor(int fd);
void CloseDescriptor(int fd);

// Ends every process of the session (not only its first group: an
// interactive shell gives each job a group of its own) and every process
// that carries the session's marker (a job that left with setsid or was
// started under nohup and a new session): SIGHUP, then SIGTERM after up to
// graceMs, then SIGKILL after up to graceMs more; returns once none of them
// runs (at the latest graceMs after the SIGKILL). Processes that have ended
// but are not reaped do not count. Members this process adopted (when it is
// a subreaper, the orphans of a killed shell become its children) are
// reaped by its child reaper, which ReapChild of the session's first
// process wakes; that first process is left to ReapChild, so its pid cannot
// name another session meanwhile. Each stage waits for the first process
// to end before it looks for the rest; the hang-up reaches the first
// process's group at once, so a session that ends with its shell costs
// one look at the processes.
// notBefore: the start of the session's first process (PtyChild::start);
// only processes started since then can carry the marker, so older ones
// are passed over without reading their environment (0: this process's
// start).
void HangUpSession(int sessionId, const std::string& marker, int graceMs, unsigned long long notBefore = 0);

// HangUpSession for many sessions at once, in shared passes over /proc:
// every process of the sessions and every process carrying a terminal
// marker of this process; adopted members are left to the child reaper, as
// there. For a process that stops.
void HangUpSessions(std::vector<int> sessionIds, int graceMs);

// Whether a process of the session is still running.
bool SessionAlive(int sessionId);

// Waits for the child to end without reaping it (so its pid, which names
// its session, cannot be taken by another process meanwhile): its exit
// status, or 128 + the signal number that ended it.
std::uint32_t WaitForChildEnd(int pid);

// Reaps the ended child.
void ReapChild(int pid);

}  // namespace platform
