// The folded form of a line diff: hunks of changed lines with a few
// unchanged lines of context, for a reader who wants to see what changed in
// a large file without being handed all of it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/utf8.h"
#include "vcstore/diff.h"

namespace {

// How many bytes the two texts share at their start (`ahead`) or end, a
// block of bytes at a time with memcmp, then byte by byte in the block
// that differs.
std::size_t SharedStart(std::string_view a, std::string_view b) {
  constexpr std::size_t kBlock = 4096;
  const std::size_t shorter = std::min(a.size(), b.size());
  std::size_t same = 0;
  while (same + kBlock <= shorter && std::memcmp(a.data() + same, b.data() + same, kBlock) == 0) same += kBlock;
  while (same < shorter && a[same] == b[same]) ++same;
  return same;
}

std::size_t SharedEnd(std::string_view a, std::string_view b, std::size_t limit) {
  constexpr std::size_t kBlock = 4096;
  std::size_t same = 0;
  while (same + kBlock <= limit &&
         std::memcmp(a.data() + a.size() - same - kBlock, b.data() + b.size() - same - kBlock, kBlock) == 0) {
    same += kBlock;
  }
  while (same < limit && a[a.size() - 1 - same] == b[b.size() - 1 - same]) ++same;
  return same;
}

// Where the last LF before byte `end` is, npos when there is none. A line
// of tens of megabytes is walked back a block at a time, each block tested
// for an LF as a whole (a test that vectorises, where a byte-by-byte walk
// back does not); only the block holding the LF is read byte by byte.
std::size_t LastLineBreakBefore(std::string_view text, std::size_t end) {
  constexpr std::size_t kBlock = 64;
  std::size_t at = std::min(end, text.size());
  while (at >= kBlock) {
    const char* block = text.data() + at - kBlock;
    std::uint8_t hits = 0;
    for (std::size_t i = 0; i < kBlock; ++i) hits |= static_cast<std::uint8_t>(block[i] == '\n');
    if (hits != 0) break;
    at -= kBlock;
  }
  while (at > 0) {
    if (text[--at] == '\n') return at;
  }
  return std::string_view::npos;
}

}  // namespace

std::size_t CountLineBreaks(std::string_view text) {
  // Byte-wide sums of at most 255 bytes each vectorise; one wide sum of
  // all of them does not.
  std::size_t total = 0;
  const char* at = text.data();
  for (std::size_t left = text.size(); left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 255);
    std::uint8_t run = 0;
    for (std::size_t i = 0; i < n; ++i) run = static_cast<std::uint8_t>(run + (at[i] == '\n'));
    total += run;
    at += n;
    left -= n;
  }
  return total;
}

FoldedDiff FoldLineDiff(std::string_view bytes1, std::string_view bytes2, std::size_t context,
                        std::size_t maxLines, std::size_t maxBytes, std::size_t maxLineBytes) {
  FoldedDiff folded;
  if (bytes1.find('\0') != std::string_view::npos || bytes2.find('\0') != std::string_view::npos) {
    folded.binary = true;
    return folded;
  }
  std::vector<std::string_view> a = SplitLineViews(bytes1);
  std::vector<std::string_view> b = SplitLineViews(bytes2);
  // Both texts end with a line break: the empty piece after it is no line.
  if (!a.empty() && !b.empty() && a.back().empty() && b.back().empty()) {
    a.pop_back();
    b.pop_back();
  }
  const std::size_t nA = a.size();
  const std::size_t nB = b.size();
  folded.aLines = nA;
  folded.bLines = nB;
  std::size_t prefix = 0;
  while (prefix < std::min(nA, nB) && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < std::min(nA - prefix, nB - prefix) && a[nA - 1 - suffix] == b[nB - 1 - suffix]) ++suffix;
  if (prefix == nA && prefix == nB) return folded;

  // The marks of every line of the alignment, prefix and suffix included;
  // the aligner reads the middle in place.
  std::string marks(prefix, ' ');
  folded.coarse = !AlignLines(a, prefix, nA - suffix, b, prefix, nB - suffix, marks);
  marks.append(suffix, ' ');

  const std::size_t n = marks.size();
  std::size_t pos = 0, ai = 0, bi = 0;  // a walk over the marks: the line numbers reached
  auto advanceTo = [&](std::size_t target) {
    for (; pos < target; ++pos) {
      if (marks[pos] != '+') ++ai;
      if (marks[pos] != '-') ++bi;
    }
  };
  // What the hunks hold so far: a line costs its bytes and its mark.
  std::size_t emitted = 0;
  std::size_t emittedBytes = 0;
  std::size_t i = 0;
  while (i < n && !folded.truncated) {
    if (marks[i] == ' ') {
      ++i;
      continue;
    }
    if (emitted >= maxLines || emittedBytes >= maxBytes) {
      folded.truncated = true;
      break;
    }
    const std::size_t start = std::max(i >= context ? i - context : 0, pos);
    // The hunk runs on past every change that follows within 2 * context
    // unchanged lines.
    std::size_t lastChange = i;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (marks[j] != ' ') {
        lastChange = j;
      } else if (j - lastChange > 2 * context) {
        break;
      }
    }
    const std::size_t end = std::min(lastChange + 1 + context, n);
    advanceTo(start);
    DiffHunk hunk;
    hunk.aStart = ai + 1;
    hunk.bStart = bi + 1;
    // A hunk that would pass either limit stops there; a line longer than
    // the bytes left is cut (on a character boundary when it is UTF-8).
    for (; pos < end; ++pos) {
      if (emitted == maxLines || emittedBytes == maxBytes) {
        folded.truncated = true;
        break;
      }
      const char mark = marks[pos];
      const std::string_view line = mark == '+' ? b[bi] : a[ai];
      std::string marked(1, mark);
      marked.append(line.substr(0, maxLineBytes));
      if (marked.size() > maxBytes - emittedBytes) {
        TruncateUtf8(marked, maxBytes - emittedBytes);
        folded.truncated = true;
      }
      emittedBytes += marked.size();
      ++emitted;
      hunk.lines.push_back(std::move(marked));
      if (folded.truncated) break;
      if (mark != '+') ++ai;
      if (mark != '-') ++bi;
    }
    if (!hunk.lines.empty()) folded.hunks.push_back(std::move(hunk));
    i = end;
  }
  return folded;
}

DiffWindow FindDiffWindow(std::string_view bytes1, std::string_view bytes2, std::size_t context) {
  DiffWindow window;
  if (bytes1.find('\0') != std::string::npos || bytes2.find('\0') != std::string::npos) {
    window.binary = true;
    return window;
  }
  const auto lineBreaks = [](std::string_view text, std::size_t from, std::size_t to) {
    return CountLineBreaks(text.substr(from, to - from));
  };
  // Lines as FoldLineDiff counts them: a last empty piece after a final LF
  // that both texts share is no line (an empty text is one empty piece).
  const auto endsEmpty = [](std::string_view text) { return text.empty() || text.back() == '\n'; };
  const std::size_t dropped = endsEmpty(bytes1) && endsEmpty(bytes2) ? 1 : 0;
  window.aLines = lineBreaks(bytes1, 0, bytes1.size()) + 1 - dropped;
  window.bLines = lineBreaks(bytes2, 0, bytes2.size()) + 1 - dropped;
  if (bytes1 == bytes2) {
    window.equal = true;
    return window;
  }
  const std::size_t shorter = std::min(bytes1.size(), bytes2.size());
  const std::size_t same = SharedStart(bytes1, bytes2);
  // Back to the start of the line the first difference is in, then back
  // `context` lines more.
  std::size_t firstLine = LastLineBreakBefore(bytes1, same);
  firstLine = firstLine == std::string::npos || same == 0 ? 0 : firstLine + 1;
  std::size_t from = firstLine;
  for (std::size_t kept = 0; kept < context && from > 0; ++kept) {
    const std::size_t previous = LastLineBreakBefore(bytes1, from - 1);
    from = previous == std::string::npos ? 0 : previous + 1;
  }
  // Bytes equal at both ends, never reaching back into the lines both
  // begin with: those are the shared start, as the line diff trims them.
  const std::size_t sameEnd = SharedEnd(bytes1, bytes2, shorter - firstLine);
  // Forward to just after the first line break in the shared end (so the
  // cut is a line start in both texts), then `context` lines more.
  std::size_t toA = bytes1.size() - sameEnd;
  std::size_t cut = bytes1.find('\n', toA);
  std::size_t skipEnd = 0;
  if (cut != std::string::npos) {
    toA = cut + 1;
    for (std::size_t kept = 0; kept < context && toA < bytes1.size(); ++kept) {
      cut = bytes1.find('\n', toA);
      toA = cut == std::string::npos ? bytes1.size() : cut + 1;
    }
    skipEnd = bytes1.size() - toA;
  }
  // The end left out is shared by both texts only while it lies in what
  // they share at the end.
  if (skipEnd > sameEnd) skipEnd = 0;
  window.aFrom = window.bFrom = from;
  window.aTo = bytes1.size() - skipEnd;
  window.bTo = bytes2.size() - skipEnd;
  window.linesBefore = lineBreaks(bytes1, 0, from);
  return window;
}

FoldedDiff FoldWindowedDiff(const DiffWindow& window, std::string_view part1, std::string_view part2,
                            std::size_t context, std::size_t maxLines, std::size_t maxBytes,
                            std::size_t maxLineBytes) {
  FoldedDiff folded;
  folded.binary = window.binary;
  if (!window.binary && !window.equal) {
    folded = FoldLineDiff(part1, part2, context, maxLines, maxBytes, maxLineBytes);
    for (DiffHunk& hunk : folded.hunks) {
      hunk.aStart += window.linesBefore;
      hunk.bStart += window.linesBefore;
    }
  }
  folded.aLines = window.aLines;
  folded.bLines = window.bLines;
  return folded;
}
