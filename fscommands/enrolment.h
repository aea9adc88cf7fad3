// Putting a directory under automatic version control: its checks, the
// store built over it, the enrolled-directories file that brings it back at
// every start, and the report a person or an agent reads afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class Console;

// Enrols the directory (the text after the enrol word: a directory, possibly
// with blanks, followed by any number of policy flags) with the flags text
// on top. Replies "OK: ..." (a multi-line report) or "ERROR: ...". On
// success the store is the console's active store and one of its enrolled
// stores for the rest of its life, and the file lists the directory with its
// canonical policy. Naming an enrolled directory again makes it active and,
// with flags, changes its policy in place. Expects the caller to hold the
// console's interpreter lock, or to run before other threads use the console.
std::string EnrollVersionControl(Console& console, const std::string& directoryText, const std::string& flagsText);

// The handler of the plain enrol words: EnrollVersionControl with the whole
// text and no flags text.
std::string EnrollWords(Console& console, const std::string& verb, const std::string& args);

// Where the memory rule of enrolment reads free physical memory (bytes, 0 =
// unknown, which skips the rule). Null restores the machine's reading. Set it
// before lines run (tests inject their own).
void SetEnrolmentMemoryReading(std::function<std::uint64_t()> reading);

// Whether the path is the data root or lies inside it (links resolved):
// the tool's own home is never enrolled nor watched.
bool IsInsideDataRoot(const std::string& path);
// Whether the folder holds the data root somewhere below it (links
// resolved): enrolling it would reach the tool's home as well.
bool HoldsDataRoot(const std::string& path);

// "%.1fGB", "%.1fMB", "%.1fKB" from a whole unit up, else "<n>B".
std::string FormatByteSize(std::uint64_t bytes);
// "%.1f GB" of the bytes.
std::string FormatGigabytes(std::uint64_t bytes);
