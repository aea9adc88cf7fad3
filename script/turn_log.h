// Turn logs: every turn of a ring is written through, one line per turn, to
// the ring's log file before it enters the ring, so turns that have left the
// ring can be read back by their sequence number.
//
// The file is UTF-8 text with LF line ends: a front matter of five lines
// ("---", "name: <file name before its first '.'>", "metadata:",
// "  type: turnlog", "---") written at the top of a new or empty file, then
// one line per turn of TAB-separated fields: seq in decimal, the time stamp,
// the escaped command, then one escaped field per token. The file is created
// 0600 (commands and answers can carry private text) and only ever grows.
//
// Both operations run under the console's interpreter lock (turn_ring.h).
#pragma once

#include <cstdint>
#include <string>

struct TurnRing;
struct TurnRecord;

// A field made safe for one line: a double quote becomes caret, quote,
// caret; LF becomes "^n^"; CR is dropped; TAB becomes a blank. Reading back
// (UnescapeScriptText) restores the quote and the LF only.
std::string EscapeTurnText(const std::string& text);

// Appends the record's line (with the front matter first when the ring has
// not yet settled it and the file is missing or empty) in one write. Silent
// on failure: the line is lost and, when the file could not be written at
// all, the front matter is settled again on the next turn. Nothing for a
// ring without a log.
void AppendTurnToLog(TurnRing& ring, const TurnRecord& turn);

// The turn with that seq from the ring's log, placed in the ring's readBack
// slot (valid until the next read on the ring; copy before reading again).
// None (null) for a ring without a log, a seq below 1, a log that cannot be
// read, a seq not in it or a line of fewer than three fields. Where a seq
// occurs twice, the first line wins. Reads the file from the top; never
// changes it.
const TurnRecord* ReadTurnFromLog(TurnRing& ring, std::int32_t seq);
