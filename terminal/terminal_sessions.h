// Terminal sessions: programs running on pseudo-terminals inside the
// resident, with their recent output kept in memory so that any client can
// attach later, read from an offset, type, resize and close. Nothing is
// saved; a session ends when its program ends, when it is closed, or when
// the resident stops.
//
// Each session has two threads of its own. The reader owns the pty's master
// descriptor, alone reads it and alone closes it; writes and resizes use a
// duplicate held by the session. The reaper waits for the program, hangs up
// its whole session (jobs that left it with setsid included: they carry the
// session's environment marker), reaps it and, once the output is
// complete, keeps the ended session readable for a short grace period
// before it drops it from the registry.
//
// Locks: the registry lock guards the map of ids; each session's lock guards
// its descriptor, output and size; a second session mutex keeps one send's
// bytes together and is taken before the session lock, never under it. The
// registry lock is always released before a session lock is taken, and no
// code holds two sessions' locks.
// Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

// Output is read in chunks of at most this many bytes; past kKeepMax kept
// bytes the front is dropped down to the last kKeepAfterCut.
inline constexpr std::size_t kTerminalChunk = 4096;
inline constexpr std::size_t kKeepMax = 262144;
inline constexpr std::size_t kKeepAfterCut = 200000;

// How long an ended session stays listed and readable (alive false, end
// marker in its output) before the reaper drops it.
inline constexpr int kEndedGraceMs = 5000;

// Sizes as signed 16-bit numbers: columns 8..1000, rows 4..1000.
std::int16_t ClampColumns(std::int16_t cols);
std::int16_t ClampRows(std::int16_t rows);

// Why the folder cannot be a new session's working folder ("" when it can,
// or when it is empty: the resident's own): it does not exist or is not a
// folder (a link to a folder is one).
std::string SessionFolderProblem(const std::string& folder);

// Starts the command line (empty: the user's shell) on a new pty of the
// clamped size, in the folder (empty: this process's); the new id ("t" and a number counting successful opens),
// or empty when nothing could be started. The command is started once.
std::string OpenTerminal(const std::string& commandLine, std::int16_t cols, std::int16_t rows,
                         const std::string& folder = "");

// What ReadTerminal saw. Offsets count bytes of the whole output since the
// session began, not of the kept part: data is the output from `since`, or
// from the oldest kept byte when `since` lies before it; length is the
// count of all bytes produced so far.
struct TerminalRead {
  std::string data;
  std::uint64_t length = 0;
  bool alive = false;
};

// False for an id that is not registered.
bool ReadTerminal(const std::string& id, std::uint64_t since, TerminalRead& read);

// The text without its trailing CR and LF bytes, then one CR, in one write.
// False when the session is unknown or ended, or the write failed.
bool SendTerminalLine(const std::string& id, const std::string& text);

// The bytes unchanged. No bytes to a running session: true, nothing written.
bool SendTerminalRaw(const std::string& id, const std::string& bytes);

// Clamps and applies the size; false when the session is unknown or ended.
bool ResizeTerminal(const std::string& id, std::int16_t cols, std::int16_t rows);

// Removes the session from the registry at once and ends every process of
// its session and every job that left it but carries its marker (hang-up,
// SIGTERM, then SIGKILL). An unknown id does nothing.
void CloseTerminal(const std::string& id);

// {"ok":true,"sessions":[{"id":..,"cmd":..,"alive":..},...]} in byte order
// of the ids.
std::string ListTerminalsJson();

// Closes every session and waits (at most waitMs) until their programs have
// been reaped: what the resident does before it exits. From then on an open
// starts nothing that outlives the call (it answers empty), so the stop
// cannot finish while a session opened meanwhile runs. Should the resident
// die without it, its guard (platform/resident_guard.h) ends them.
void EndAllTerminals(int waitMs);

// The sessions' comings and goings, for the pages that list them: "open"
// once a session is registered, "ended" when its program has ended (the
// session stays listed for kEndedGraceMs), "gone" when it leaves the list
// (closed, or its grace is over). Called on the thread that saw the
// change, with no lock held but for "open", which is told under the list's
// own lock so that a close racing the open is told after it (the sink must
// only queue); installed once, before the first open. A session closed
// while it ran is "gone" before it is "ended".
using TerminalLifeSink = void (*)(const std::string& id, const std::string& cmd, const char* state);
void InstallTerminalLifeSink(TerminalLifeSink sink);

// Sharing (terminal/terminal_sharing.h builds on these). The sink receives
// every chunk of a shared session's output and its end marker, in order,
// on the session's reader thread with no lock held; installed once, before
// the first share.
using TerminalOutputSink = void (*)(const std::string& bot, const std::string& id, const std::string& payload);
void InstallTerminalOutputSink(TerminalOutputSink sink);
// Sets the bot that receives the session's output (replacing any earlier
// one) and gives the last `tail` bytes of the kept output; false for an id
// that is not registered.
bool SetTerminalSharedBot(const std::string& id, const std::string& bot, std::size_t tail, std::string& recent);
// The bot the session is shared with ("" none); false for an id that is not
// registered.
bool TerminalSharedBot(const std::string& id, std::string& bot);
