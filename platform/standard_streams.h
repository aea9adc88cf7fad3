// Standard input, output and error read and written on their descriptors,
// with no C or C++ stream in between: for the lean front door, whose own
// start is most of what a forwarded command costs (a C++ stream's set-up
// builds every facet of the classic locale first).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes all of text to standard output or error, retrying short writes and
// interrupted ones; false when a write fails.
bool WriteStandardOutput(std::string_view text);
bool WriteStandardError(std::string_view text);

// Makes sure descriptors 0, 1 and 2 name something: each one that is
// closed gets /dev/null opened read-only. A program started with its
// output closed ("mw … >&-") would otherwise hand descriptor 1 to the next
// file it opens (a lock file, a journal) and write its answer into it;
// read-only, a write there fails (EBADF) and is reported as any lost
// output is. Call first thing in main, before any thread or file.
void TakeStandardDescriptors();

// Why standard output lost bytes, checked at the flush before exit: the
// C library's buffer (which C++'s std::cout writes through) is flushed now,
// and a failed write by it or by WriteStandardOutput gives the system's
// reason ("No space left on device"); empty when every byte written so far
// reached the descriptor, and when the reader went away (EPIPE: as for a
// program that SIGPIPE ends, that is no failure to report). Any thread;
// meant for the end of main.
std::string StandardOutputError();

// Ends the process with `status` once every C stream is flushed, without
// destroying a static object or running an exit handler. The program's
// threads may still be at work as it ends (a resident's server answers to
// its last moment), and they read that state: torn down under them, a page
// key read as another start's and a page reloaded itself into the outage.
// Nothing kept needs a destructor at the end: every store survives kill -9.
[[noreturn]] void EndProcess(int status);

// The next line of standard input, read one byte at a time so that what
// follows it stays unread for a program that replaces this process. The LF
// is not kept; a last line without one counts. False at the end of the
// input (or on an error) with nothing read.
bool ReadStandardInputLine(std::string& line);

}  // namespace platform
