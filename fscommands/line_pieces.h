// How much of a file's lines a view hands the page at once. Every view
// that sends lines of a version (a run of lines, a folded diff's hunks)
// cuts them here, so a page never holds more of a window than these bounds
// however long its lines are, and it asks for the rest of a line only when
// the person wants it (a run of lines of that one line, from the cut on).
// Pure functions of byte views: no state, no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most bytes of one line a window carries.
inline constexpr std::size_t kLinePieceBytes = 65536;
// The most bytes of every line of one window together: past it each line
// of the window keeps an equal share (short lines whole, long ones cut to
// the same length), so a window of many long lines still carries a piece
// of every one of them.
inline constexpr std::size_t kLineWindowBytes = 1048576;

// One line of a window: its whole bytes (without the LF) and where its
// piece begins (0, or a byte offset a cut's "to" gave).
struct WindowLine {
  std::string_view bytes;
  std::size_t from = 0;
};

// Where each line's piece ends, as a byte offset into the line: the whole
// line when the window fits, else the share described above, moved back to
// the start of a UTF-8 character when that lands inside one (never by more
// than three bytes, and never to an empty piece of a line that has bytes
// left, so bytes that are no UTF-8 are cut where they fall).
std::vector<std::size_t> WindowPieceEnds(const std::vector<WindowLine>& lines,
                                         std::size_t windowBytes = kLineWindowBytes);

// The record of a line that went as a piece: {"line":N,"from":F,"to":T,
// "bytes":B} (1-based line number, the piece's byte range and the line's
// whole length), with ,"version":V first when the window spans two
// versions (a diff) so the page knows whose line to ask for the rest of.
std::string LineCutJson(std::uint64_t line, std::size_t from, std::size_t to, std::size_t bytes,
                        std::int64_t version = -1);
