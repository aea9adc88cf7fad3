// "checkouts.jsonl" in the data root: one line per lock handed out (by a
// check-out, or by a grant to a waiting author), appended, never rewritten:
//   {"leafId":"<leaf id>","path":"<store path>","at":<ms since 1970 UTC>}\n
// The tick engine reads "leafId" and "path" to find what a task's leaf holds.
//
// A lock moved to a holder by a kept transfer (an escalation hands a leaf's
// locks up the crew) is written too, and so is its end, so that the store's
// next load, after a restart, puts the holder back:
//   {"leafId":"","path":"<store path>","at":N,"holder":"<holder>","store":"<disk root>"}\n
// with an empty holder when the moved lock was let go. The leaf id is empty,
// so the tick never takes such a line for a check-out of a leaf.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

// DataRoot() + "/checkouts.jsonl"; "" when there is no data root.
std::string CheckoutLogPath();

// Appends one line in a single write (concurrent appenders, also in other
// processes, never split each other's lines). Best effort: a data root that
// cannot be created or a file that cannot be opened loses the line silently.
// A last line left without its line feed (a writer killed mid-write) is
// ended first, so the new line stands on its own.
void AppendCheckoutRecord(const std::string& leafId, const std::string& path);

// The lock-move line of the store with the disk root: the path's lock now
// belongs to the holder, or, with an empty holder, a moved lock was let go.
// A holder with a CR cannot be written: the line lets go instead. Best
// effort, as AppendCheckoutRecord.
void AppendLockMoveRecord(const std::string& storeRoot, const std::string& path, const std::string& holder);

// Calls take with each whole line of the log, oldest first (a last line
// torn by a crash is left out); a log that is missing, a link or not a
// regular file has none. False when a read failed part way: the lines
// taken are only the start of the log, and the caller must not act on them.
bool ForEachCheckoutLine(const std::function<void(const std::string& line)>& take);

// The line reading of ForEachCheckoutLine over any source of blocks: read
// answers as platform::RegularFileReader::Read does (a count, 0 at the end,
// -1 on an error). False on an error.
bool ForEachWholeLine(const std::function<long(char* buffer, std::size_t size)>& read,
                      const std::function<void(const std::string& line)>& take);

// The holder each path of the store has by its newest lock-move line; a path
// whose newest line lets go is absent. A line that is not a whole record (torn
// by a crash, or written by hand) is passed over; a log that is missing, a
// link or not a regular file reads as empty. nullopt when the log could not
// be read to its end: nothing is to be restored from it.
std::optional<std::unordered_map<std::string, std::string>> LoggedLockHolders(const std::string& storeRoot);

// A backslash before every "\" and double quote, LF as "\n", CR dropped;
// every other byte (tab, control bytes, UTF-8) unchanged.
std::string EscapeCheckoutField(const std::string& text);
