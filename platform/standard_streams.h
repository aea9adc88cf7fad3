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

// The next line of standard input, read one byte at a time so that what
// follows it stays unread for a program that replaces this process. The LF
// is not kept; a last line without one counts. False at the end of the
// input (or on an error) with nothing read.
bool ReadStandardInputLine(std::string& line);

}  // namespace platform
