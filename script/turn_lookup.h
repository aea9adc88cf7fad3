// Looking back at earlier turns: the register file "$[]" (the tokens of the
// newest turn of the current identity), "#[x]" (the turn x steps back from
// the newest, read from the turn log once it has left the ring) and its
// fields, the turn listing and the ring depth command.
//
// All of it runs under the console's interpreter lock, on the ring of the
// identity that runs the line. Reading changes nothing but a ring's
// readBack slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/value.h"

class Console;
struct TurnRing;
struct TurnRecord;

// The registers: the tokens of the newest turn in the ring; when the ring is
// empty, those of turn lastSeq read from the log; empty before the first
// turn.
std::vector<std::string> LatestTurnTokens(TurnRing& ring);

// The turn x places before the newest (0 is the newest): from the ring while
// x is smaller than its size, else from the log as seq lastSeq - x. Null for
// a negative x, a seq below 1, or a turn the log lacks. A pointer into the
// ring is valid until the next turn is recorded; one from the log until the
// next read on the ring.
const TurnRecord* TurnBack(TurnRing& ring, std::int32_t x);

// A field of a turn: "$", "toks" or "" the tokens (Array), "cmd" (String),
// "seq" (Number), "ts" (String). Any other name, or no turn, gives the empty
// String. Names compare exactly.
Value TurnField(const TurnRecord* turn, const std::string& field);

// The listing of "fssys:turns": a head line with the ring's fill, depth,
// lastSeq and log path (or a note that there is no log), then the newest 16
// turns newest first (commands cut at 60 bytes), then how many more the
// ring holds. Built before the asking line is recorded.
std::string ListTurnRing(const TurnRing& ring);

// "fssys:turndepth <n>": the first blank-separated word read as atoi does;
// below 1 (or none) answers the usage text and changes nothing, else the
// current identity's ring gets depth n, is trimmed at once, and the answer
// is "OK: turn ring depth = <n>". Other rings keep their depth.
std::string SetTurnDepth(Console& console, const std::string& argumentText);
