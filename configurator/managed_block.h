// The one region of the user's global CLAUDE.md that this program owns: the
// managed block between "<!-- Marrowin -->" and "<!-- Marrowin:end -->".
// Everything outside the markers is the user's and is carried over byte for
// byte (CRLF included); only the seams next to the block are normalised.
#pragma once

#include <cstdint>
#include <string>

inline constexpr const char kManagedBlockBegin[] = "<!-- Marrowin -->";
inline constexpr const char kManagedBlockEnd[] = "<!-- Marrowin:end -->";

// The current block: begin marker, LF, the body (ending in LF), end marker;
// no newline after the end marker. Its commands reach the resident this
// process acts for (RenderFrontDoorCommands).
std::string ManagedClaudeBlock();

struct ManagedBlockParts {
  std::string before;  // text before the first begin marker, trailing CR/LF removed
  std::string block;   // first begin marker through the end of the first end marker
  std::string after;   // the rest, leading CR/LF removed (the whole text when !found)
  bool found = false;  // both markers exist and the first end follows the first begin
  std::uint32_t endMarkerCount = 0;  // end markers anywhere in the text
};

ManagedBlockParts FindManagedBlock(const std::string& text);

// The user's content without the block: before, "\n\n" when both sides are
// non-empty, after. Unchanged when no block is found.
std::string StripManagedBlock(const std::string& text);

// The CLAUDE.md text with exactly one current block: managed blocks with no
// foreign "# " heading between them are folded into one (one blank line on
// each side); otherwise the first block is replaced in place; a text without
// a complete block gets the block appended after one blank line (its own
// trailing line ends folded into that seam, as a later run would).
std::string MergeManagedBlock(const std::string& text);

struct SetupRun;
struct StepOutcome;

// Brings the global CLAUDE.md to exactly one current block ("updated").
// A CLAUDE.md that exists but cannot be read is never replaced (FAILED).
StepOutcome WriteManagedClaudeBlock(SetupRun& run);
