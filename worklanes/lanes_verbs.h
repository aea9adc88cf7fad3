// The work family of the command language: work.add, work.take, work.done,
// work.fail, work.note, work.drop and work.status (also "work" alone), one
// row each. Every road (the resident's doors and the local road) reaches the
// same table and the same file.
#pragma once

#include <cstdint>
#include <string>

class Console;

// The lane number at the head of the arguments (the text before the first
// comma: its leading decimal number, 0 when there is none) and the rest
// after that comma, leading blanks dropped (empty without a comma).
struct LaneArgs {
  std::int32_t lane = 0;
  std::string rest;
};
LaneArgs SplitLaneArgs(const std::string& args);

// The leading decimal number of a text (blanks and tabs skipped, an
// optional sign, digits up to the first non-digit); 0 when there are none,
// and clamped to the 32-bit range instead of overflowing.
std::int32_t LeadingLaneNumber(const std::string& text);

// The family's help: a header line and one line per verb, each ended by LF.
std::string WorkHelpText();

// The family handler: the verb after "work." (or the word after "work",
// verb_words.h), trimmed and lower-cased ("" is status), and the argument
// text.
std::string WorkLanes(Console& console, const std::string& verb, const std::string& args);

// Hands WorkLanes to the interpreter's family table.
void InstallWorkLanes();
