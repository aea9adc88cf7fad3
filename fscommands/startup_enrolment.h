// Bringing enrolments and single-file watches back when an engine starts:
// every directory of the enrolled-directories file gets its store again and
// every file of the watched-files list its watch.
//
// Two roads. A resident starts StartVersionControl once, after it is up:
// the stores load on a thread of their own while the server already answers.
// The MCP server over standard input and output, which has no resident,
// calls RestoreEnrollments on its main thread before it reads a request.
#pragma once

#include <string>
#include <thread>

#include "vcstore/loader.h"  // BootLineSink

class Console;

// The body of the version-control start-up thread. Builds a store for every
// entry of the file (no enrolment checks; a bad policy text applies up to
// its bad flag), registering each under the interpreter lock, which it holds
// only for the registry test and change and around each re-armed watch;
// loads run without it. Progress goes to the sink as "[vc] ..." lines,
// ending with "[vc] version control ready.", when the loads have ended;
// then every store's timeline tail is built (WaitForStartupTimelines). The
// console must outlive it.
void CacheEnrolledDirectories(Console& console, const BootLineSink& sink);

// Starts CacheEnrolledDirectories on a thread and hands the thread back. The
// resident's front end calls it once after the server is up, with a sink
// that writes each line to standard output (or discards them for "boot"),
// and joins the thread before it destroys the console.
std::thread StartVersionControl(Console& console, BootLineSink sink);

// Command lines that arrive while a resident's start-up re-enrolment runs
// wait for it, so the first command after an auto-start finds the stores
// it names. The front end announces the re-enrolment before its server can
// answer (ExpectStartupEnrolment); the bridge calls WaitForStartupEnrolment
// before it takes the interpreter lock (the start-up thread needs that lock
// to register its stores). Both are safe from any thread; the wait returns
// at once when no re-enrolment is announced or it has ended.
void ExpectStartupEnrolment();
void WaitForStartupEnrolment();
// Ends an announced wait without a re-enrolment (CacheEnrolledDirectories
// ends it itself).
void EndStartupEnrolment();
// The start-up thread builds every store's timeline tail (timeline_tail.h)
// once the loads have ended, without the interpreter lock. A view of the
// newest changes waits for that before it takes the lock, so that the lock
// is never held while a large mirror is read; returns at once when nothing
// was announced or the builds have ended.
void WaitForStartupTimelines();

// The MCP road: every entry through EnrollVersionControl with its policy
// text (with all its checks, rewriting the file where the policy text is not
// canonical), then every watched file; returns one report line per entry.
// "" when the enrolled-directories file cannot be read. Runs on the main
// thread before other threads use the console; takes no lock.
std::string RestoreEnrollments(Console& console);
