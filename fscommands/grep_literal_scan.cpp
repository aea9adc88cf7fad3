#include "fscommands/grep_literal_scan.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsLowerLetter(unsigned char byte) { return byte >= 'a' && byte <= 'z'; }

unsigned char Lower(unsigned char byte) { return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte; }

// How often a byte turns up in source code and prose, roughly: the scan
// waits on a literal's rarest bytes, so fewer false starts reach the compare.
// A folded letter stands for both its cases; its lower case is the commoner.
int ByteCommonness(unsigned char byte) {
  if (byte == ' ' || byte == '\n' || byte == '\t') return 255;
  if (std::strchr("etaoinsr", byte) != nullptr && byte != 0) return 240;
  if (byte >= 'a' && byte <= 'z') return 200;
  if (std::strchr("_();,.*-=\"/{}", byte) != nullptr && byte != 0) return 180;
  if (byte >= '0' && byte <= '9') return 150;
  if (std::strchr("ETAOINSR", byte) != nullptr && byte != 0) return 140;
  if (byte >= 'A' && byte <= 'Z') return 120;
  if (byte < 0x80) return 100;
  return 50;
}

}  // namespace

LiteralScan::LiteralScan(const std::vector<std::string>& literals, bool folded) : folded_(folded) {
  // Outside its bounds the scan stays empty: no pre-filter, never a wrong one.
  if (literals.size() > kMost) return;
  for (const std::string& bytes : literals) {
    if (bytes.empty()) {
      probes_.clear();
      return;
    }
    Probe probe;
    probe.bytes = bytes;
    auto commonness = [&](std::size_t i) { return ByteCommonness(static_cast<unsigned char>(bytes[i])); };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (commonness(i) < commonness(probe.rareAt)) probe.rareAt = i;
    }
    // The pair's second byte: the rarest of the other places, preferring a
    // byte unlike the first (two equal bytes filter less).
    std::size_t pair = probe.rareAt;
    auto better = [&](std::size_t i) {
      if (pair == probe.rareAt) return true;
      const bool differs = bytes[i] != bytes[probe.rareAt];
      const bool pairDiffers = bytes[pair] != bytes[probe.rareAt];
      if (differs != pairDiffers) return differs;
      return commonness(i) < commonness(pair);
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i != probe.rareAt && better(i)) pair = i;
    }
    probe.pairAt = pair;
    if (bytes.size() > longest_) longest_ = bytes.size();
    probes_.push_back(std::move(probe));
  }
}

inline bool LiteralScan::StandsAt(const Probe& probe, const char* at) const {
  if (!folded_) return std::memcmp(at, probe.bytes.data(), probe.bytes.size()) == 0;
  for (std::size_t i = 0; i < probe.bytes.size(); ++i) {
    if (Lower(static_cast<unsigned char>(at[i])) != static_cast<unsigned char>(probe.bytes[i])) return false;
  }
  return true;
}

std::size_t LiteralScan::FindOne(const Probe& probe, const char* data, std::size_t size, std::size_t from) const {
  const std::size_t length = probe.bytes.size();
  if (from > size || size - from < length) return std::string::npos;
  const unsigned char rare = static_cast<unsigned char>(probe.bytes[probe.rareAt]);
  const char* at = data + from + probe.rareAt;
  const char* last = data + size - length + probe.rareAt;
  if (!folded_ || !IsLowerLetter(rare)) {
    while (at <= last) {
      at = static_cast<const char*>(std::memchr(at, rare, static_cast<std::size_t>(last - at) + 1));
      if (at == nullptr) return std::string::npos;
      if (StandsAt(probe, at - probe.rareAt)) return static_cast<std::size_t>(at - probe.rareAt - data);
      ++at;
    }
    return std::string::npos;
  }
  for (; at <= last; ++at) {
    if (Lower(static_cast<unsigned char>(*at)) == rare && StandsAt(probe, at - probe.rareAt)) {
      return static_cast<std::size_t>(at - probe.rareAt - data);
    }
  }
  return std::string::npos;
}

unsigned LiteralScan::Earliest(const unsigned* masks, std::size_t count, const char* block) const {
  unsigned best = 16;
  for (std::size_t i = 0; i < count; ++i) {
    for (unsigned mask = masks[i] & ((1u << best) - 1); mask != 0; mask &= mask - 1) {
      const unsigned place = static_cast<unsigned>(__builtin_ctz(mask));
      if (StandsAt(probes_[i], block + place)) {
        best = place;
        break;
      }
    }
  }
  return best;
}

template <bool kFolded, std::size_t kCount>
std::size_t LiteralScan::FindWide(const char* data, std::size_t size, std::size_t from, std::size_t& scanned) const {
  scanned = 0;
#if defined(__SSE2__)
  if (size - from < longest_ + 15) return std::string::npos;
  // Places where every literal still fits: the blocks cover these; a shorter
  // literal's last places are left to the byte-by-byte end.
  const std::size_t places = size - from - longest_ + 1;
  // The count is known when compiling, so the probes' bytes stay in
  // registers and the loop over them unrolls.
  __m128i rare[kCount], pair[kCount], rareFold[kCount], pairFold[kCount];
  std::size_t rareAt[kCount], pairAt[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    const Probe& probe = probes_[i];
    const unsigned char r = static_cast<unsigned char>(probe.bytes[probe.rareAt]);
    const unsigned char p = static_cast<unsigned char>(probe.bytes[probe.pairAt]);
    rare[i] = _mm_set1_epi8(static_cast<char>(r));
    pair[i] = _mm_set1_epi8(static_cast<char>(p));
    // Setting bit 5 lowers an upper-case letter and leaves a lower-case one:
    // only the letters' two cases meet at the same value.
    rareFold[i] = _mm_set1_epi8(kFolded && IsLowerLetter(r) ? 0x20 : 0);
    pairFold[i] = _mm_set1_epi8(kFolded && IsLowerLetter(p) ? 0x20 : 0);
    rareAt[i] = probe.rareAt;
    pairAt[i] = probe.pairAt;
  }
  const char* base = data + from;
  std::size_t at = 0;
  for (; at + 16 <= places; at += 16) {
    unsigned masks[kCount];
    unsigned any = 0;
    for (std::size_t i = 0; i < kCount; ++i) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + rareAt[i]));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + pairAt[i]));
      if constexpr (kFolded) {
        a = _mm_or_si128(a, rareFold[i]);
        b = _mm_or_si128(b, pairFold[i]);
      }
      masks[i] = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, rare[i]), _mm_cmpeq_epi8(b, pair[i]))));
      any |= masks[i];
    }
    if (any == 0) continue;
    const unsigned best = Earliest(masks, kCount, base + at);
    if (best < 16) return from + at + best;
  }
  scanned = at;
#else
  (void)data;
  (void)size;
  (void)from;
#endif
  return std::string::npos;
}

template <bool kFolded>
std::size_t LiteralScan::FindWideOf(const char* data, std::size_t size, std::size_t from, std::size_t& scanned) const {
  switch (probes_.size()) {
    case 1: return FindWide<kFolded, 1>(data, size, from, scanned);
    case 2: return FindWide<kFolded, 2>(data, size, from, scanned);
    case 3: return FindWide<kFolded, 3>(data, size, from, scanned);
    case 4: return FindWide<kFolded, 4>(data, size, from, scanned);
    case 5: return FindWide<kFolded, 5>(data, size, from, scanned);
    case 6: return FindWide<kFolded, 6>(data, size, from, scanned);
    case 7: return FindWide<kFolded, 7>(data, size, from, scanned);
    default: return FindWide<kFolded, kMost>(data, size, from, scanned);
  }
}

std::size_t LiteralScan::Find(const char* data, std::size_t size, std::size_t from) const {
  if (probes_.empty() || from > size) return std::string::npos;
  std::size_t scanned = 0;
  const std::size_t wide =
      folded_ ? FindWideOf<true>(data, size, from, scanned) : FindWideOf<false>(data, size, from, scanned);
  if (wide != std::string::npos) return wide;
  // The places the blocks did not cover, each literal on its own; the
  // earliest wins.
  std::size_t first = std::string::npos;
  for (const Probe& probe : probes_) {
    // A later literal need only be looked for before the earliest so far.
    const std::size_t end = first == std::string::npos ? size : std::min(size, first + probe.bytes.size() - 1);
    const std::size_t place = FindOne(probe, data, end, from + scanned);
    if (place < first) first = place;
  }
  return first;
}
