// Which lines of a file's bytes match grep's expression. A line matches when
// the expression matches anywhere inside it (the line without its line feed
// and without one carriage return before it). The whole buffer is searched at
// once for candidates, and each candidate line is confirmed alone, so the
// answer is always the per-line one:
//   - the literals of which every match must contain one (one literal, or a
//     few for an alternation; case folded under -i) are found first, all in
//     one pass over the buffer (LiteralScan), so lines without a possible
//     hit never reach the engine; without such literals, a rare enough run
//     of byte classes every match holds serves the same way (ClassScan);
//   - otherwise the expression itself runs over the buffer with "^" and "$"
//     at line feeds, when its meaning cannot change between a line alone and
//     the line inside the buffer (no look-arounds or subject anchors, no
//     carriage returns in the file);
//   - else each line is tried on its own.
// A line whose match hits the engine's limit counts as not matching and is
// reported to the caller.
//
// One matcher belongs to one command (one thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fscommands/grep_class_scan.h"
#include "fscommands/grep_literal_scan.h"
#include "fscommands/grep_literals.h"
#include "fscommands/grep_options.h"
#include "support/regex.h"

class GrepMatcher {
 public:
  // Compiles the command's expression; null with the engine's message in
  // error when it is rejected.
  static std::unique_ptr<GrepMatcher> Create(const GrepOptions& options, std::string& error);

  // Starts a new file of bytes [data, data + size).
  void Begin(const char* data, std::size_t size);

  // The next line, starting at or after `from` (a line start), that matches;
  // false when there is none. [start, end) is the line without its ending,
  // next the start of the line after it. Lines skipped for the engine's
  // limit are appended to limitedStarts.
  bool NextMatchingLine(std::size_t from, std::size_t& start, std::size_t& end, std::size_t& next,
                        std::vector<std::size_t>& limitedStarts);

  // The matches inside one line, in the order the standard iterator yields
  // them (an empty match is retried non-empty at the same place, then the
  // search steps one byte). False when the engine hit its limit part-way.
  bool LineMatches(const char* line, std::size_t length, std::vector<RegexSpan>& spans);

 private:
  GrepMatcher() = default;

  // Whether the line alone matches: kMatch, kNoMatch or kLimit.
  RegexOutcome LineMatch(std::size_t start, std::size_t end);
  std::unique_ptr<Regex> line_;    // the expression for one line
  std::unique_ptr<Regex> buffer_;  // the same with multi-line anchors, or null
  LiteralScan literals_;           // what a matching line must hold one of; empty: no pre-filter
  ClassScan classes_;              // else the classes it must hold side by side; empty: none
  bool literalIsWholeMatch_ = false;  // a literal found decides (-F without -w or -x)
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool bufferSearch_ = false;  // this file may use buffer_
};
