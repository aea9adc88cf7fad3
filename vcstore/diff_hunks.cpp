// The folded form of a line diff: hunks of changed lines with a few
// unchanged lines of context, for a reader who wants to see what changed in
// a large file without being handed all of it.
#include <algorithm>

#include "support/text.h"
#include "vcstore/diff.h"

namespace {

// The marks of the aligned middle, one per line RenderLineDiff wrote.
void AppendMiddleMarks(const std::vector<std::string>& a, std::size_t a0, std::size_t a1,
                       const std::vector<std::string>& b, std::size_t b0, std::size_t b1, std::vector<char>& marks) {
  std::string rendered;
  RenderLineDiff(a, a0, a1, b, b0, b1, rendered);
  // Every rendered line is "[x] " + a line (which holds no LF) + LF.
  for (std::size_t at = 0; at + 3 < rendered.size();) {
    marks.push_back(rendered[at + 1]);
    const std::size_t end = rendered.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
}

}  // namespace

FoldedDiff FoldLineDiff(const std::string& bytes1, const std::string& bytes2, std::size_t context,
                        std::size_t maxLines) {
  FoldedDiff folded;
  if (bytes1.find('\0') != std::string::npos || bytes2.find('\0') != std::string::npos) {
    folded.binary = true;
    return folded;
  }
  std::vector<std::string> a = SplitLinesRaw(bytes1);
  std::vector<std::string> b = SplitLinesRaw(bytes2);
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

  // The marks of every line of the alignment, prefix and suffix included.
  std::vector<char> marks(prefix, ' ');
  AppendMiddleMarks(a, prefix, nA - suffix, b, prefix, nB - suffix, marks);
  marks.insert(marks.end(), suffix, ' ');

  const std::size_t n = marks.size();
  std::size_t pos = 0, ai = 0, bi = 0;  // a walk over the marks: the line numbers reached
  auto advanceTo = [&](std::size_t target) {
    for (; pos < target; ++pos) {
      if (marks[pos] != '+') ++ai;
      if (marks[pos] != '-') ++bi;
    }
  };
  std::size_t emitted = 0;
  std::size_t i = 0;
  while (i < n) {
    if (marks[i] == ' ') {
      ++i;
      continue;
    }
    if (emitted >= maxLines) {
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
    for (; pos < end; ++pos) {
      const char mark = marks[pos];
      hunk.lines.push_back(mark + (mark == '+' ? b[bi] : a[ai]));
      if (mark != '+') ++ai;
      if (mark != '-') ++bi;
    }
    emitted += hunk.lines.size();
    folded.hunks.push_back(std::move(hunk));
    i = end;
  }
  return folded;
}
