// Finds where a run of byte classes first stands in a buffer: the pre-filter
// for patterns whose only literal is too short to filter on its own, such as
// "[A-Z]+_[0-9]+" (every match holds an upper-case letter, "_" and a digit
// side by side). The two places of the run expected to stand least often
// are probed sixteen bytes at a time, and only where both stand is the whole
// run compared.
//
// A run that is expected to stand too often filters less than the engine's
// own start-up scan: the scan then stays empty and is not used.
#pragma once

#include <bitset>
#include <cstddef>
#include <vector>

using GrepByteSet = std::bitset<256>;

// How often a place of text (source code and prose, roughly) holds a byte of
// the set: the sum of its bytes' shares.
double ExpectedShare(const GrepByteSet& set);

class ClassScan {
 public:
  // The longest run kept: places past it are not compared.
  static constexpr std::size_t kLongest = 16;
  // Runs expected to stand more often than once in this many places are
  // left to the engine.
  static constexpr double kRarestFrom = 1000.0;

  ClassScan() = default;
  // run: the classes a match holds side by side, each non-empty.
  explicit ClassScan(const std::vector<GrepByteSet>& run);

  bool empty() const { return run_.empty(); }

  // The first place at or after `from` where the run starts, or npos.
  std::size_t Find(const char* data, std::size_t size, std::size_t from) const;

 private:
  // A probed place's class as at most three byte ranges [low, low + span].
  struct Probe {
    std::size_t at = 0;
    unsigned char low[3] = {};
    unsigned char span[3] = {};
  };

  bool StandsAt(const char* at) const;
  // The blocks of sixteen places from `from` on: the first place found, or
  // npos with `scanned` the places covered.
  std::size_t FindWide(const char* data, std::size_t size, std::size_t from, std::size_t& scanned) const;

  std::vector<GrepByteSet> run_;
  Probe first_;
  Probe second_;
};
