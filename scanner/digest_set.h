// A set of SHA-256 digests held as their 32 bytes: the shape of the
// known-malware list. Open addressing with linear probing over a power-of-
// two table kept at most half full; a seeded mix of all its bytes picks a
// digest's slot (a list crafted to collide cannot know the seed), so a
// lookup costs about one cache line. Not synchronised: the signature list
// guards the set it publishes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Digest = std::array<std::uint8_t, 32>;

class DigestSet {
 public:
  // False when the digest was already held.
  bool Insert(const Digest& digest);
  bool Contains(const Digest& digest) const;
  std::size_t size() const { return size_; }
  // Room for `count` digests in all without a rehash: a list read whole
  // sizes the table once instead of doubling it twenty times.
  void Reserve(std::size_t count);

 private:
  void Rehash(std::size_t slotCount);
  static bool IsEmptySlot(const Digest& slot);

  std::vector<Digest> slots_;  // all-zero slots are empty
  std::size_t size_ = 0;
  bool holdsZero_ = false;  // the all-zero digest, which cannot live in a slot
};

// 64 lower-case hex characters, two per byte, high nibble first.
std::string DigestHex(const Digest& digest);

// Reads exactly 64 hex characters (either case); false for anything else.
bool ParseDigestHex(const std::string& text, Digest& digest);
