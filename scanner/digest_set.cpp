#include "scanner/digest_set.h"

#include <cstring>
#include <random>

namespace {

// A seed of this process mixed into every slot key, so that a list crafted
// to pile digests onto one slot cannot know where they land.
std::uint64_t ProcessSeed() {
  static const std::uint64_t seed = [] {
    std::random_device random;
    return (static_cast<std::uint64_t>(random()) << 32) ^ random();
  }();
  return seed;
}

// All 32 bytes, seeded and mixed (the splitmix64 finaliser).
std::uint64_t SlotKey(const Digest& digest) {
  std::uint64_t words[4];
  std::memcpy(words, digest.data(), sizeof words);
  std::uint64_t key = ProcessSeed();
  for (std::uint64_t word : words) {
    key ^= word;
    key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ULL;
    key = (key ^ (key >> 27)) * 0x94d049bb133111ebULL;
    key ^= key >> 31;
  }
  return key;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digests compared as four words: the hot loops of loading and lookup
// call no memcmp.
bool SameDigest(const Digest& a, const Digest& b) {
  std::uint64_t x[4], y[4];
  std::memcpy(x, a.data(), sizeof x);
  std::memcpy(y, b.data(), sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

}  // namespace

bool DigestSet::IsEmptySlot(const Digest& slot) {
  std::uint64_t words[4];
  std::memcpy(words, slot.data(), sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) == 0;
}

bool DigestSet::Insert(const Digest& digest) {
  if (IsEmptySlot(digest)) {
    if (holdsZero_) return false;
    holdsZero_ = true;
    ++size_;
    return true;
  }
  if ((size_ + 1) * 2 > slots_.size()) Rehash(slots_.empty() ? 1024 : slots_.size() * 2);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = SlotKey(digest) & mask;; at = (at + 1) & mask) {
    Digest& slot = slots_[at];
    if (IsEmptySlot(slot)) {
      slot = digest;
      ++size_;
      return true;
    }
    if (SameDigest(slot, digest)) return false;
  }
}

bool DigestSet::Contains(const Digest& digest) const {
  if (IsEmptySlot(digest)) return holdsZero_;
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = SlotKey(digest) & mask;; at = (at + 1) & mask) {
    const Digest& slot = slots_[at];
    if (IsEmptySlot(slot)) return false;
    if (SameDigest(slot, digest)) return true;
  }
}

void DigestSet::Reserve(std::size_t count) {
  std::size_t slotCount = 1024;
  while (slotCount < count * 2) slotCount *= 2;
  if (slotCount > slots_.size()) Rehash(slotCount);
}

void DigestSet::Rehash(std::size_t slotCount) {
  std::vector<Digest> old;
  old.swap(slots_);
  slots_.assign(slotCount, Digest{});
  const std::size_t mask = slots_.size() - 1;
  for (const Digest& digest : old) {
    if (IsEmptySlot(digest)) continue;
    std::size_t at = SlotKey(digest) & mask;
    while (!IsEmptySlot(slots_[at])) at = (at + 1) & mask;
    slots_[at] = digest;
  }
}

std::string DigestHex(const Digest& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text(64, '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

bool ParseDigestHex(const std::string& text, Digest& digest) {
  if (text.size() != 64) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    const int high = HexValue(text[2 * i]);
    const int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    digest[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}
