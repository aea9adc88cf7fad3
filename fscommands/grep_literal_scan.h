// Finds where any of a few literals first stands in a buffer: the pre-filter
// that keeps lines without a possible hit away from the regular-expression
// engine. Each literal is probed by its two rarest bytes sixteen places at a
// time (all literals in the same pass), and only places where both stand
// reach a full compare. Folded, ASCII letters match in either case (the
// engine's own folding under -i: bytes above 0x7F never fold).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class LiteralScan {
 public:
  // The most literals one scan takes.
  static constexpr std::size_t kMost = 8;

  LiteralScan() = default;
  // literals: 1 to kMost non-empty byte strings, in lower case when folded.
  LiteralScan(const std::vector<std::string>& literals, bool folded);

  bool empty() const { return probes_.empty(); }

  // The first place at or after `from` where one of the literals starts, or
  // npos.
  std::size_t Find(const char* data, std::size_t size, std::size_t from) const;

 private:
  struct Probe {
    std::string bytes;
    std::size_t rareAt = 0;  // where its rarest byte stands
    std::size_t pairAt = 0;  // its next rarest (the same place for a one-byte literal)
  };

  // The blocks of sixteen places from `from` on: the first place found, or
  // npos with `scanned` the places covered.
  template <bool kFolded, std::size_t kCount>
  std::size_t FindWide(const char* data, std::size_t size, std::size_t from, std::size_t& scanned) const;
  template <bool kFolded>
  std::size_t FindWideOf(const char* data, std::size_t size, std::size_t from, std::size_t& scanned) const;
  // The first place of one literal in [from, size), byte by byte (memchr on
  // its rarest byte when not folded).
  std::size_t FindOne(const Probe& probe, const char* data, std::size_t size, std::size_t from) const;
  bool StandsAt(const Probe& probe, const char* at) const;
  // The earliest place of a block of sixteen where a literal stands, given
  // each literal's candidate places as bits; 16 when none does. Kept out of
  // the scan's loop so its few registers are not spent on the compare.
  __attribute__((noinline)) unsigned Earliest(const unsigned* masks, std::size_t count, const char* block) const;

  std::vector<Probe> probes_;
  bool folded_ = false;
  std::size_t longest_ = 0;
};
