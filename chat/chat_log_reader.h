// Reading the chat's appended logs back: the line count and newest lines
// of a channel log, and the thread of two names in the direct-message log.
// Lines are split at LF and lose one trailing CR; empty lines never count.
// Only the file is touched: no lock is needed or taken, and a file that
// another thread appends to meanwhile is read up to where it then ended.
// Only a regular file at the path is read: a link there is not followed
// and a FIFO not waited on (both read as a missing log).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ChatLogSummary {
  std::uint64_t lines = 0;           // non-empty lines of the whole file
  std::vector<std::string> newest;   // the newest `keep` of them, oldest first
};

// Counts in large blocks and reads only the tail for the newest lines, so a
// log of a million records loads in one pass without keeping them. A
// missing or unreadable file gives zero lines.
ChatLogSummary ReadChatLogSummary(const std::string& path, size_t keep);

// The newest `limit` lines (file order) of the direct-message log that hold
// "from":"a" and "to":"b" or the reverse, written exactly as records write
// them, and whose first "ts" number is above `since`. Lines without "ts"
// are skipped. a and b are matched as JSON-escaped text.
std::vector<std::string> ReadDmThread(const std::string& path, const std::string& a, const std::string& b,
                                      std::uint64_t since, size_t limit);
