// How a listing prints a name so that it reads back: every name a listing,
// find or exists prints is taken back by the verbs typed with it
// (ReachableSpelling, name_resolution.h). A name is printed on one line of
// its own, so its control bytes are written "\xNN" (two upper-case hex
// digits of a byte below 0x20) and a backslash as "\\": a file named with a
// TAB and a file whose name holds the four bytes \x09 are two printed names.
#pragma once

#include <string>

std::string ShownName(const std::string& name);

// The name a printed spelling stands for: "\\" is a backslash and "\xNN"
// below 0x20 that byte; any other backslash is itself, so a name typed with
// a single backslash that is no such escape reads as typed.
std::string ReadShownName(const std::string& shown);
