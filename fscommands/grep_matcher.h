// Which lines of a file's bytes match grep's expression. A line matches when
// the expression matches anywhere inside it (the line without its line feed
// and without one carriage return before it). The whole buffer is searched at
// once for candidates, and each candidate line is confirmed alone, so the
// answer is always the per-line one:
//   - a literal every match must contain is found first (its two rarest
//     bytes tested 16 places at a time, then a compare);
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

#include "fscommands/grep_options.h"
#include "support/regex.h"

// The longest run of bytes that every match of the ECMAScript pattern must
// contain, when the pattern makes one plain to see (no alternation at its top
// level); "" otherwise. Conservative: "" is always a correct answer.
std::string RequiredLiteral(const std::string& pattern);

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
  // The first place at or after `from` where the literal starts, or npos:
  // the places where both rare bytes stand, then a compare.
  std::size_t FindLiteral(std::size_t from) const;

  std::unique_ptr<Regex> line_;    // the expression for one line
  std::unique_ptr<Regex> buffer_;  // the same with multi-line anchors, or null
  std::string literal_;            // required bytes, or ""
  std::size_t rareAt_ = 0;         // where the literal's rarest byte stands
  std::size_t pairAt_ = 0;         // where its next rarest stands (another place when it has two)
  bool literalIsWholeMatch_ = false;  // the literal alone decides (plain -F)
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool bufferSearch_ = false;  // this file may use buffer_
};
