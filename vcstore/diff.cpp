// The file diff report: frame, binary test, common-line trimming and the
// out-of-memory fallback around the line alignment.
#include "vcstore/diff.h"

#include <algorithm>
#include <new>


namespace {

std::string ReportHeader(const std::string& name1, std::uint32_t version1, const std::string& name2,
                         std::uint32_t version2) {
  return "=== FILE DIFF ===\nFILE1: " + name1 + "  (v" + std::to_string(version1) + ")\nFILE2: " + name2 +
         "  (v" + std::to_string(version2) + ")\n";
}

void AppendMarked(std::string& out, const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    out.append("[ ] ");
    out.append(lines[i]);
    out.push_back('\n');
  }
}

// The whole line-diff report; throws std::bad_alloc when memory runs out.
std::string RenderLineReport(const std::string& name1, std::uint32_t version1, std::string_view bytes1,
                             const std::string& name2, std::uint32_t version2, std::string_view bytes2) {
  const std::vector<std::string_view> a = SplitLineViews(bytes1);
  const std::vector<std::string_view> b = SplitLineViews(bytes2);
  std::size_t nA = a.size();
  std::size_t nB = b.size();
  std::size_t prefix = 0;
  while (prefix < std::min(nA, nB) && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < std::min(nA - prefix, nB - prefix) && a[nA - 1 - suffix] == b[nB - 1 - suffix]) ++suffix;

  std::string out = ReportHeader(name1, version1, name2, version2);
  // Each line costs its bytes, a marker and an LF; shared lines are written once.
  out.reserve(out.size() + bytes1.size() + bytes2.size() + 5 * (nA + nB) + 128);
  out.append("legend: [ ] same   [-] only in FILE1   [+] only in FILE2\n---\n");
  AppendMarked(out, a, 0, prefix);
  if (nA - suffix != prefix || nB - suffix != prefix) RenderLineDiff(a, prefix, nA - suffix, b, prefix, nB - suffix, out);
  AppendMarked(out, a, nA - suffix, nA);
  out.append("=== END DIFF ===\n");
  return out;
}

}  // namespace

std::vector<std::string_view> SplitLineViews(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(CountLineBreaks(text) + 1);
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string DiffNodeName(const std::string& nameA, const std::string* nameB) {
  return "diff(" + nameA + " , " + (nameB != nullptr ? *nameB : std::string("null")) + ")";
}

std::string FormatFileDiffReport(const std::string& name1, std::uint32_t version1, const std::string& name2,
                                 std::uint32_t version2, const std::string& body) {
  return ReportHeader(name1, version1, name2, version2) + body + "\n=== END DIFF ===\n";
}

std::string RenderFileDiff(const std::string& name1, std::uint32_t version1, std::string_view bytes1,
                           const std::string& name2, std::uint32_t version2, std::string_view bytes2) {
  std::string sizes = std::to_string(bytes1.size()) + " vs " + std::to_string(bytes2.size()) + " bytes)";
  if (bytes1.find('\0') != std::string::npos || bytes2.find('\0') != std::string::npos) {
    return FormatFileDiffReport(name1, version1, name2, version2, "binary files differ (" + sizes);
  }
  try {
    return RenderLineReport(name1, version1, bytes1, name2, version2, bytes2);
  } catch (const std::bad_alloc&) {
    // The partial report went with the unwinding; what is left is small.
  }
  return FormatFileDiffReport(name1, version1, name2, version2,
                              "not enough free memory to diff these files right now (" + sizes +
                                  " — close some things to free RAM and try again");
}
