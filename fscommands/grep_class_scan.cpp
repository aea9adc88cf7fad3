#include "fscommands/grep_class_scan.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A byte's share of the places of source code and prose, roughly.
double ByteShare(unsigned char byte) {
  if (byte == ' ') return 0.12;
  if (byte == '\n') return 0.03;
  if (byte == '\t') return 0.02;
  if (byte != 0 && std::strchr("etaoinsr", byte) != nullptr) return 0.05;
  if (byte >= 'a' && byte <= 'z') return 0.015;
  if (byte != 0 && std::strchr("_();,.*-=\"/{}", byte) != nullptr) return 0.01;
  if (byte >= '0' && byte <= '9') return 0.005;
  if (byte != 0 && std::strchr("ETAOINSR", byte) != nullptr) return 0.006;
  if (byte >= 'A' && byte <= 'Z') return 0.003;
  if (byte < 0x80) return 0.002;
  return 0.0005;
}

// The set's bytes as at most three ranges; false when it needs more.
bool AsRanges(const GrepByteSet& set, unsigned char (&low)[3], unsigned char (&span)[3]) {
  int ranges = 0;
  for (int byte = 0; byte < 256;) {
    if (!set.test(static_cast<std::size_t>(byte))) {
      ++byte;
      continue;
    }
    int last = byte;
    while (last + 1 < 256 && set.test(static_cast<std::size_t>(last + 1))) ++last;
    if (ranges == 3) return false;
    low[ranges] = static_cast<unsigned char>(byte);
    span[ranges] = static_cast<unsigned char>(last - byte);
    ++ranges;
    byte = last + 1;
  }
  if (ranges == 0) return false;
  // Unused ranges repeat the first: testing a range twice changes nothing.
  for (int i = ranges; i < 3; ++i) {
    low[i] = low[0];
    span[i] = span[0];
  }
  return true;
}

#if defined(__SSE2__)
struct WideProbe {
  __m128i low[3];
  __m128i span[3];
};

WideProbe Widen(const unsigned char (&low)[3], const unsigned char (&span)[3]) {
  WideProbe wide;
  for (int i = 0; i < 3; ++i) {
    wide.low[i] = _mm_set1_epi8(static_cast<char>(low[i]));
    wide.span[i] = _mm_set1_epi8(static_cast<char>(span[i]));
  }
  return wide;
}

// Which of sixteen bytes lie in one of the probe's ranges: a byte less the
// range's low end (wrapping) is in it when it is at most the span.
__m128i InRanges(__m128i bytes, const WideProbe& probe) {
  __m128i in = _mm_setzero_si128();
  for (int i = 0; i < 3; ++i) {
    const __m128i above = _mm_sub_epi8(bytes, probe.low[i]);
    in = _mm_or_si128(in, _mm_cmpeq_epi8(_mm_min_epu8(above, probe.span[i]), above));
  }
  return in;
}
#endif

}  // namespace

double ExpectedShare(const GrepByteSet& set) {
  double share = 0;
  for (int byte = 0; byte < 256; ++byte) {
    if (set.test(static_cast<std::size_t>(byte))) share += ByteShare(static_cast<unsigned char>(byte));
  }
  return share;
}

ClassScan::ClassScan(const std::vector<GrepByteSet>& run) {
  // Outside its bounds the scan stays empty: no pre-filter, never a wrong one.
  if (run.size() < 2) return;
  std::vector<GrepByteSet> kept(run.begin(), run.begin() + static_cast<std::ptrdiff_t>(std::min(run.size(), kLongest)));
  double expected = 1;
  std::size_t rarest = kLongest, next = kLongest;
  std::vector<double> shares;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].none()) return;
    shares.push_back(ExpectedShare(kept[i]));
    expected *= shares.back();
    unsigned char low[3], span[3];
    if (!AsRanges(kept[i], low, span)) continue;
    if (rarest == kLongest || shares[i] < shares[rarest]) {
      next = rarest;
      rarest = i;
    } else if (next == kLongest || shares[i] < shares[next]) {
      next = i;
    }
  }
  if (rarest == kLongest || expected * kRarestFrom > 1) return;
  if (next == kLongest) next = rarest;
  first_.at = rarest;
  AsRanges(kept[rarest], first_.low, first_.span);
  second_.at = next;
  AsRanges(kept[next], second_.low, second_.span);
  run_ = std::move(kept);
}

bool ClassScan::StandsAt(const char* at) const {
  for (std::size_t i = 0; i < run_.size(); ++i) {
    if (!run_[i].test(static_cast<unsigned char>(at[i]))) return false;
  }
  return true;
}

std::size_t ClassScan::FindWide(const char* data, std::size_t size, std::size_t from, std::size_t& scanned) const {
  scanned = 0;
#if defined(__SSE2__)
  const std::size_t length = run_.size();
  if (size - from < length + 15) return std::string::npos;
  const std::size_t places = size - from - length + 1;
  const WideProbe first = Widen(first_.low, first_.span);
  const WideProbe second = Widen(second_.low, second_.span);
  const char* base = data + from;
  std::size_t at = 0;
  for (; at + 16 <= places; at += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + first_.at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + second_.at));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(InRanges(a, first), InRanges(b, second))));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (StandsAt(base + place)) return from + place;
    }
  }
  scanned = at;
#else
  (void)data;
  (void)size;
  (void)from;
#endif
  return std::string::npos;
}

std::size_t ClassScan::Find(const char* data, std::size_t size, std::size_t from) const {
  if (run_.empty() || from > size) return std::string::npos;
  std::size_t scanned = 0;
  const std::size_t wide = FindWide(data, size, from, scanned);
  if (wide != std::string::npos) return wide;
  // The places the blocks did not cover, one by one.
  for (std::size_t at = from + scanned; at + run_.size() <= size; ++at) {
    if (StandsAt(data + at)) return at;
  }
  return std::string::npos;
}
