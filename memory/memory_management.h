// Memory management of bots: a coaching loop for bots that ask for it. A bot
// enrols by saying one of four fixed phrases in the chat; from then on a
// watcher asks it at intervals, by direct message from "mw", how full its
// context is. Below 25 % it is left alone for half an hour; at 25 % or more
// it is walked through the persistence drill ("Memory Ready"), told to
// compact, and after its next line reminded to save its wad and resume.
//
// The enrolled names live in <workspace>/.Marrowin/memmgmt.cfg (one name a
// line, CR LF, byte order); states and times are kept in RAM only, so after
// a restart every listed bot starts idle with its first check due at once.
//
// Locking: the enrolled map and every message go under the chat's lock. The
// chat calls EnrollMemoryManagement and HandleMemMgmtReply with that lock
// held; the watcher takes it for each pass. This folder sits below the chat,
// so the lock and the direct-message sender are handed in once with
// InstallMemMgmtChat (the server start does it); until then messages go
// nowhere and the watcher passes take no lock of the chat's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// True when the line, lower-cased byte by byte, is exactly one of
// "mw.exe enroll memory_management", "mw enroll memory_management",
// "mw.exe enroll memory management" or "enroll memory_management". The chat
// passes the line trimmed of blanks, tabs, CR and LF at both ends.
bool IsMemMgmtEnrolPhrase(const std::string& line);

// Enrols the bot (the sender's name as the chat gives it, compared byte for
// byte): reads memmgmt.cfg once per process, adds the name with its first
// check due at once and rewrites the file when it is new, starts the watcher
// thread the first time, and sends the enrolled message (again when the bot
// was already enrolled; its state is kept). Caller holds the chat's lock.
void EnrollMemoryManagement(const std::string& bot);

// Advances the bot's state on one of its channel lines; true when the line
// was taken as an answer (the chat then counts it as handled). An answer to
// the context check ("context: NN%", case-sensitive), "Memory Ready" after
// the drill; the first line after the compact instruction gets the reminder
// but is not taken. Lines of bots that never enrolled: false. Caller holds
// the chat's lock.
bool HandleMemMgmtReply(const std::string& bot, const std::string& line);

// The chat side: its lock (held by the chat when it calls the two functions
// above, taken by the watcher for each pass) and the sender of a direct
// message from "mw" to a bot (called with the lock held; its result is not
// looked at). Installed once, before the first line reaches the chat.
using MemMgmtSender = void (*)(const std::string& bot, const std::string& text);
void InstallMemMgmtChat(std::mutex& chatLock, MemMgmtSender send);

// The clocks of the loop, injectable so tests need not wait for half an hour:
// `now` gives the wall clock in milliseconds since 1970 (decisions and
// scheduling), `passPeriod` is the steady-clock time from the start of one
// watcher pass to the start of the next (25 s). A resident started with
// MW_TEST_MEMMGMT_PASS_MS=<ms> in its environment uses that period.
struct MemMgmtClock {
  std::function<std::int64_t()> now;
  std::chrono::milliseconds passPeriod{25000};
};
void SetMemMgmtClock(MemMgmtClock clock);

// One pass of the watcher at the clock's present moment, under the chat's
// lock (taken here): sends due checks and returns silent bots to idle. The
// watcher thread calls it every pass period; tests call it directly.
void RunMemMgmtWatcherPass();
