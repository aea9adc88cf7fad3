// Line diff, file diff report and folder diff summary.
#include "vcstore/diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "support/text.h"

// Allocations of at least gFailFrom bytes throw while it is non-zero, so the
// out-of-memory path of the report can be driven without exhausting the
// machine. Only the test that sets it is affected. Kept out of line so the
// compiler pairs each delete with its new rather than with malloc.
namespace {
thread_local std::size_t gFailFrom = 0;
}

[[gnu::noinline]] void* operator new(std::size_t size) {
  if (gFailFrom != 0 && size >= gFailFrom) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const char kLegend[] = "legend: [ ] same   [-] only in FILE1   [+] only in FILE2\n---\n";
const char kEnd[] = "=== END DIFF ===\n";

// The marked lines between "---" and the end line.
std::string Body(const std::string& report) {
  std::size_t start = report.find(kLegend);
  std::size_t end = report.rfind(kEnd);
  if (start == std::string::npos || end == std::string::npos) return "<no body in: " + report + ">";
  start += sizeof(kLegend) - 1;
  return report.substr(start, end - start);
}

TEST(RenderFileDiff, FramesTheMarkedLines) {
  EXPECT_EQ(RenderFileDiff("notes.txt", 3, "a\nb\n", "notes.txt", 4, "a\nc\n"),
            "=== FILE DIFF ===\n"
            "FILE1: notes.txt  (v3)\n"
            "FILE2: notes.txt  (v4)\n"
            "legend: [ ] same   [-] only in FILE1   [+] only in FILE2\n"
            "---\n"
            "[ ] a\n"
            "[-] b\n"
            "[+] c\n"
            "[ ] \n"
            "=== END DIFF ===\n");
}

TEST(RenderFileDiff, MarksLinesAsSameOrOnlyOnOneSide) {
  struct Case {
    const char* what;
    std::string first;
    std::string second;
    std::string body;
  };
  const Case cases[] = {
      {"equal texts", "a\nb\n", "a\nb\n", "[ ] a\n[ ] b\n[ ] \n"},
      {"both empty: one empty line", "", "", "[ ] \n"},
      {"empty against x", "", "x", "[-] \n[+] x\n"},
      {"x against empty", "x", "", "[-] x\n[+] \n"},
      {"swap keeps the first of two alignments", "x\ny", "y\nx", "[-] x\n[ ] y\n[+] x\n"},
      {"added trailing LF", "a", "a\n", "[ ] a\n[+] \n"},
      {"removed trailing LF", "a\n", "a", "[ ] a\n[-] \n"},
      {"CR stays part of its line", "a\r\nb\r\n", "a\r\nc\r\n", "[ ] a\r\n[-] b\r\n[+] c\r\n[ ] \n"},
      {"CRLF against LF differs", "a\r\n", "a\n", "[-] a\r\n[+] a\n[ ] \n"},
      {"lone CR is not a line end", "a\rb", "a\rb", "[ ] a\rb\n"},
      {"insert in the middle", "1\n2\n3", "1\n2\nnew\n3", "[ ] 1\n[ ] 2\n[+] new\n[ ] 3\n"},
      {"delete at the start", "gone\nkeep", "keep", "[-] gone\n[ ] keep\n"},
      {"repeated line removed: earlier copy goes", "a\na\nb", "a\nb", "[ ] a\n[-] a\n[ ] b\n"},
      {"nothing in common", "p\nq", "r\ns", "[-] p\n[-] q\n[+] r\n[+] s\n"},
      {"suffix kept after change", "a\nx\nz\nz", "a\ny\nz\nz", "[ ] a\n[-] x\n[+] y\n[ ] z\n[ ] z\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Body(RenderFileDiff("f", 1, c.first, "f", 2, c.second)), c.body) << c.what;
  }
}

TEST(RenderFileDiff, ZeroByteOnEitherSideIsBinary) {
  std::string binary("a\0b", 3);
  const std::string expected =
      "=== FILE DIFF ===\nFILE1: one  (v1)\nFILE2: two  (v2)\nbinary files differ (3 vs 5 bytes)\n=== END DIFF ===\n";
  EXPECT_EQ(RenderFileDiff("one", 1, binary, "two", 2, "a\nb\nc"), expected);
  EXPECT_EQ(RenderFileDiff("one", 1, "abc", "two", 2, std::string("\0\0\0\0\0", 5)),
            "=== FILE DIFF ===\nFILE1: one  (v1)\nFILE2: two  (v2)\nbinary files differ (3 vs 5 bytes)\n"
            "=== END DIFF ===\n");
  // Equal binary content still says so: the line comparison is never made.
  EXPECT_NE(RenderFileDiff("one", 1, binary, "one", 1, binary).find("binary files differ (3 vs 3 bytes)"),
            std::string::npos);
}

TEST(RenderFileDiff, MaximalVersionsPrintInDecimal) {
  EXPECT_EQ(FormatFileDiffReport("a", 0, "b", 4294967295u, "body"),
            "=== FILE DIFF ===\nFILE1: a  (v0)\nFILE2: b  (v4294967295)\nbody\n=== END DIFF ===\n");
}

TEST(RenderFileDiff, OutOfMemoryGivesTheFallbackBodyOnly) {
  std::string first(1 << 20, 'x');
  std::string second(1 << 20, 'y');
  gFailFrom = 1 << 19;
  std::string report = RenderFileDiff("big", 1, first, "big", 2, second);
  gFailFrom = 0;
  EXPECT_EQ(report,
            "=== FILE DIFF ===\nFILE1: big  (v1)\nFILE2: big  (v2)\n"
            "not enough free memory to diff these files right now (1048576 vs 1048576 bytes) — close some things "
            "to free RAM and try again\n=== END DIFF ===\n");
}

// ---- The alignment against a plain transcription of the method ----

using Lines = std::vector<std::string>;

std::vector<std::string_view> Views(const Lines& lines) { return {lines.begin(), lines.end()}; }

std::vector<std::uint32_t> PlainForward(const Lines& a, size_t a0, size_t a1, const Lines& b, size_t b0, size_t b1) {
  size_t m = b1 - b0;
  std::vector<std::uint32_t> prev(m + 1, 0), cur(m + 1, 0);
  for (size_t i = a0; i < a1; ++i) {
    cur[0] = 0;
    for (size_t j = 1; j <= m; ++j) cur[j] = a[i] == b[b0 + j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    std::swap(prev, cur);
  }
  return prev;
}

std::vector<std::uint32_t> PlainBackward(const Lines& a, size_t a0, size_t a1, const Lines& b, size_t b0, size_t b1) {
  size_t m = b1 - b0;
  std::vector<std::uint32_t> prev(m + 1, 0), cur(m + 1, 0);
  for (size_t i = a1; i-- > a0;) {
    cur[m] = 0;
    for (size_t j = m; j-- > 0;) cur[j] = a[i] == b[b0 + j] ? prev[j + 1] + 1 : std::max(prev[j], cur[j + 1]);
    std::swap(prev, cur);
  }
  return prev;
}

void PlainRender(const Lines& a, size_t a0, size_t a1, const Lines& b, size_t b0, size_t b1, std::string& out) {
  auto emit = [&](const char* marker, const Lines& lines, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) out += marker + lines[i] + "\n";
  };
  if (a1 == a0) return emit("[+] ", b, b0, b1);
  if (b1 == b0) return emit("[-] ", a, a0, a1);
  if (a1 - a0 == 1) {
    for (size_t j = b0; j < b1; ++j) {
      if (b[j] == a[a0]) {
        emit("[+] ", b, b0, j);
        emit("[ ] ", a, a0, a1);
        return emit("[+] ", b, j + 1, b1);
      }
    }
    emit("[-] ", a, a0, a1);
    return emit("[+] ", b, b0, b1);
  }
  size_t mid = a0 + (a1 - a0) / 2;
  auto f = PlainForward(a, a0, mid, b, b0, b1);
  auto r = PlainBackward(a, mid, a1, b, b0, b1);
  size_t k = 0;
  for (size_t j = 1; j < f.size(); ++j) {
    if (f[j] + r[j] > f[k] + r[k]) k = j;
  }
  PlainRender(a, a0, mid, b, b0, b0 + k, out);
  PlainRender(a, mid, a1, b, b0 + k, b1, out);
}

std::uint32_t PlainLcs(const Lines& a, const Lines& b) { return PlainForward(a, 0, a.size(), b, 0, b.size()).back(); }

Lines RandomLines(std::mt19937& rng, size_t maxCount, int alphabet, size_t minCount = 0) {
  Lines lines(minCount + rng() % (maxCount - minCount + 1));
  for (std::string& line : lines) line = std::string(1, static_cast<char>('a' + rng() % alphabet));
  return lines;
}

TEST(LineDiff, LengthTablesMatchTheRecurrenceOnRandomSlices) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    int alphabet = 1 + static_cast<int>(rng() % (round % 2 == 0 ? 6 : 200));
    Lines a = RandomLines(rng, 300, alphabet);
    Lines b = RandomLines(rng, 400, alphabet);
    size_t a0 = rng() % (a.size() + 1), a1 = a0 + rng() % (a.size() - a0 + 1);
    size_t b0 = rng() % (b.size() + 1), b1 = b0 + rng() % (b.size() - b0 + 1);
    ASSERT_EQ(LcsLengthsForward(Views(a), a0, a1, Views(b), b0, b1), PlainForward(a, a0, a1, b, b0, b1)) << "round " << round;
    ASSERT_EQ(LcsLengthsBackward(Views(a), a0, a1, Views(b), b0, b1), PlainBackward(a, a0, a1, b, b0, b1)) << "round " << round;
  }
  Lines none;
  EXPECT_EQ(LcsLengthsForward(Views(none), 0, 0, Views(Lines{"x", "y"}), 0, 2), (std::vector<std::uint32_t>{0, 0, 0}));
}

// Rebuilds both sides from a body and checks it is a minimal edit script;
// the exact text is compared with the plain transcription, ties included.
TEST(LineDiff, IsAMinimalEditScriptAndBreaksTiesAsSpecifiedOnRandomInputs) {
  std::mt19937 rng(11);
  for (int round = 0; round < 3000; ++round) {
    // Mostly tiny inputs full of ties; every tenth spans several 64-line
    // words; a few hold more frequent lines than the alignment caches.
    size_t most = round % 1000 == 0 ? 3000 : round % 10 == 0 ? 300 : 8;
    int alphabet = round % 1000 == 0 ? 70 : 1 + static_cast<int>(rng() % (most == 300 ? 40 : 4));
    Lines a = RandomLines(rng, most, alphabet, most * 9 / 10);
    Lines b = RandomLines(rng, most, alphabet, most * 9 / 10);
    std::string first = JoinStrings(a, "\n");
    std::string second = JoinStrings(b, "\n");
    Lines splitA = SplitLinesRaw(first);
    Lines splitB = SplitLinesRaw(second);

    std::string body = Body(RenderFileDiff("f", 1, first, "f", 2, second));
    Lines rebuiltA, rebuiltB;
    std::uint32_t same = 0;
    for (const std::string& line : SplitLinesRaw(body)) {
      if (line.empty()) continue;  // after the last LF
      ASSERT_GE(line.size(), 4u);
      std::string marker = line.substr(0, 4), text = line.substr(4);
      if (marker != "[+] ") rebuiltA.push_back(text);
      if (marker != "[-] ") rebuiltB.push_back(text);
      same += marker == "[ ] ";
    }
    ASSERT_EQ(rebuiltA, splitA) << "round " << round;
    ASSERT_EQ(rebuiltB, splitB) << "round " << round;
    ASSERT_EQ(same, PlainLcs(splitA, splitB)) << "round " << round;

    std::string plain;
    PlainRender(splitA, 0, splitA.size(), splitB, 0, splitB.size(), plain);
    std::string direct;
    RenderLineDiff(Views(splitA), 0, splitA.size(), Views(splitB), 0, splitB.size(), direct);
    ASSERT_EQ(direct, plain) << "round " << round;
  }
}

// Long lines are told apart by their length before their bytes are read:
// lines of one length must still be compared in full (equal, or differing
// only in their middle or last byte), and a line of a length no other has
// matches nothing.
TEST(LineDiff, LongLinesAlignAsTheirBytesSay) {
  const std::string x(5000, 'x');
  std::string xMiddle = x, xLast = x;
  xMiddle[2500] = 'y';
  xLast.back() = 'y';
  const std::string longer = x + "x";
  const struct {
    const char* what;
    Lines a, b;
  } cases[] = {
      {"one long line grown at its end", {x}, {longer}},
      {"equal long lines among short ones", {"a", x, "b", xLast}, {x, "a", xLast, "c"}},
      {"one length, one byte apart in the middle", {x, xMiddle, x}, {xMiddle, x, xMiddle}},
      {"one length, the last byte apart", {xLast, "s", x}, {x, "s", xLast}},
      {"every length once", {x, "s", longer}, {longer, "s", xMiddle + "zz"}},
      {"the same long line many times", {x, x, x, "s", x}, {x, "s", x, x}},
  };
  for (const auto& c : cases) {
    std::string plain, direct;
    PlainRender(c.a, 0, c.a.size(), c.b, 0, c.b.size(), plain);
    EXPECT_TRUE(RenderLineDiff(Views(c.a), 0, c.a.size(), Views(c.b), 0, c.b.size(), direct)) << c.what;
    EXPECT_EQ(direct, plain) << c.what;
  }
}

// Past its work budget the alignment writes each slice still to align as
// removed then added lines: never a wrong report, only a longer one; within
// it, the very report of the unbounded method.
TEST(LineDiff, TheWorkBudgetCutsTheAlignmentIntoATrueEditScript) {
  const Lines a{"x", "y", "x", "y"}, b{"y", "x", "y", "x"};
  std::string none;
  EXPECT_FALSE(RenderLineDiff(Views(a), 0, 4, Views(b), 0, 4, none, 0));
  EXPECT_EQ(none, "[-] x\n[-] y\n[-] x\n[-] y\n[+] y\n[+] x\n[+] y\n[+] x\n");

  std::mt19937 rng(13);
  int cut = 0;
  for (int round = 0; round < 400; ++round) {
    Lines first = RandomLines(rng, 200, 1 + static_cast<int>(rng() % 5));
    Lines second = RandomLines(rng, 200, 1 + static_cast<int>(rng() % 5));
    std::string out;
    const bool aligned = RenderLineDiff(Views(first), 0, first.size(), Views(second), 0, second.size(), out, rng() % 3000);
    Lines rebuiltA, rebuiltB;
    for (const std::string& line : SplitLinesRaw(out)) {
      if (line.empty()) continue;
      if (line.compare(0, 4, "[+] ") != 0) rebuiltA.push_back(line.substr(4));
      if (line.compare(0, 4, "[-] ") != 0) rebuiltB.push_back(line.substr(4));
    }
    ASSERT_EQ(rebuiltA, first) << "round " << round;
    ASSERT_EQ(rebuiltB, second) << "round " << round;
    if (aligned) {
      std::string plain;
      PlainRender(first, 0, first.size(), second, 0, second.size(), plain);
      ASSERT_EQ(out, plain) << "round " << round;
    }
    cut += aligned ? 0 : 1;
  }
  EXPECT_GT(cut, 50);
  EXPECT_LT(cut, 350);

  // Two unlike texts of many short repeated lines, through the report the
  // command line prints: bounded by the default budget, still true.
  std::string one, two;
  for (int i = 0; i < 400000; ++i) {
    one += rng() % 2 == 0 ? "a\n" : "b\n";
    two += rng() % 2 == 0 ? "a\n" : "b\n";
  }
  const std::string body = Body(RenderFileDiff("f", 1, one, "f", 2, two));
  std::string rebuiltOne, rebuiltTwo;
  for (const std::string& line : SplitLinesRaw(body)) {
    if (line.empty()) continue;
    if (line.compare(0, 4, "[+] ") != 0) rebuiltOne += line.substr(4) + "\n";
    if (line.compare(0, 4, "[-] ") != 0) rebuiltTwo += line.substr(4) + "\n";
  }
  EXPECT_EQ(rebuiltOne, one + "\n");  // the empty last piece after the final LF
  EXPECT_EQ(rebuiltTwo, two + "\n");
}

// ---- Names and the folder summary ----

// The lines "1\n" .. "n\n", with the numbered lines replaced.
std::string Numbered(int n, const std::vector<std::pair<int, std::string>>& changes = {}) {
  std::string text;
  for (int i = 1; i <= n; ++i) {
    std::string line = std::to_string(i);
    for (const auto& [at, replacement] : changes) {
      if (at == i) line = replacement;
    }
    text += line + "\n";
  }
  return text;
}

// A folded diff as text: "@a,b" for each hunk, then its lines.
std::string Folded(const FoldedDiff& folded) {
  std::string out;
  for (const DiffHunk& hunk : folded.hunks) {
    out += '@';
    out += std::to_string(hunk.aStart) + "," + std::to_string(hunk.bStart) + "\n";
    for (const std::string& line : hunk.lines) out += line + "\n";
  }
  return out;
}

TEST(FoldLineDiff, KeepsChangesWithTheirContextAndFoldsTheRest) {
  const struct {
    const char* what;
    std::string a, b;
    std::size_t context;
    std::string expected;
  } cases[] = {
      {"equal texts", Numbered(9), Numbered(9), 3, ""},
      {"one line changed mid-file", Numbered(20), Numbered(20, {{10, "ten"}}), 2,
       "@8,8\n 8\n 9\n-10\n+ten\n 11\n 12\n"},
      {"changes within twice the context join", Numbered(20), Numbered(20, {{5, "five"}, {9, "nine"}}), 2,
       "@3,3\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n-9\n+nine\n 10\n 11\n"},
      {"changes further apart stay apart", Numbered(20), Numbered(20, {{3, "three"}, {15, "fifteen"}}), 1,
       "@2,2\n 2\n-3\n+three\n 4\n@14,14\n 14\n-15\n+fifteen\n 16\n"},
      {"a line added at the end", Numbered(3), Numbered(3) + "4\n", 3, "@1,1\n 1\n 2\n 3\n+4\n"},
      {"a first line removed", Numbered(5), "2\n3\n4\n5\n", 1, "@1,1\n-1\n 2\n"},
      {"a final line break dropped", "a\nb\n", "a\nb", 1, "@2,2\n b\n-\n"},
      {"no context", Numbered(5), Numbered(5, {{3, "x"}}), 0, "@3,3\n-3\n+x\n"},
  };
  for (const auto& c : cases) {
    const FoldedDiff folded = FoldLineDiff(c.a, c.b, c.context, 1000);
    EXPECT_EQ(Folded(folded), c.expected) << c.what;
    EXPECT_FALSE(folded.binary) << c.what;
    EXPECT_FALSE(folded.truncated) << c.what;
  }
  const FoldedDiff lines = FoldLineDiff(Numbered(7), Numbered(8), 1, 1000);
  EXPECT_EQ(lines.aLines, 7u);
  EXPECT_EQ(lines.bLines, 8u);
}

TEST(FoldLineDiff, BinaryTextsAndTheLineLimit) {
  EXPECT_TRUE(FoldLineDiff(std::string("a\0b", 3), "a", 3, 1000).binary);
  EXPECT_TRUE(FoldLineDiff(std::string("a\0b", 3), "a", 3, 1000).hunks.empty());
  // Every other line changed: hunks stop once they hold the limit.
  std::vector<std::pair<int, std::string>> changes;
  for (int i = 1; i <= 400; i += 20) changes.push_back({i, "changed"});
  const FoldedDiff folded = FoldLineDiff(Numbered(400), Numbered(400, changes), 1, 10);
  EXPECT_TRUE(folded.truncated);
  std::size_t shown = 0;
  for (const DiffHunk& hunk : folded.hunks) shown += hunk.lines.size();
  EXPECT_GE(shown, 10u);
  EXPECT_LT(folded.hunks.size(), 20u);
}

// The limits hold inside one hunk too: a text changed on every line is one
// hunk, cut at the limit, with the truncation told.
TEST(FoldLineDiff, LimitsCutEvenASingleHunk) {
  std::vector<std::pair<int, std::string>> all;
  for (int i = 1; i <= 100; ++i) all.push_back({i, "changed " + std::to_string(i)});
  const std::string before = Numbered(100), after = Numbered(100, all);
  const struct {
    const char* what;
    std::string a, b;
    std::size_t lines, bytes;
    std::string expected;
    bool truncated;
    std::size_t lineBytes = SIZE_MAX;
  } cases[] = {
      {"the line limit", before, after, 3, SIZE_MAX, "@1,1\n-1\n-2\n-3\n", true},
      {"the byte limit cuts the last line", before, after, 1000, 7, "@1,1\n-1\n-2\n-3\n-\n", true},
      {"a cut keeps whole characters", "\xc3\xa9\xc3\xa9\n", "x\n", 1000, 4, "@1,1\n-\xc3\xa9\n", true},
      {"limits just met", "a\n", "b\n", 2, 4, "@1,1\n-a\n+b\n", false},
      // Long lines keep their heads, which alone count toward the bytes.
      {"long lines kept to their heads", "abcdef\nx\n", "abcdeF\nx\n", 1000, 10, "@1,1\n-abc\n+abc\n x\n", false, 3},
  };
  for (const auto& c : cases) {
    const FoldedDiff folded = FoldLineDiff(c.a, c.b, 3, c.lines, c.bytes, c.lineBytes);
    EXPECT_EQ(Folded(folded), c.expected) << c.what;
    EXPECT_EQ(folded.truncated, c.truncated) << c.what;
    EXPECT_FALSE(folded.coarse) << c.what;
  }
}

// The window a caller copies out under a lock folds to the very diff of
// the whole texts, whatever the edits, the context, and the texts' ends.
TEST(FoldLineDiff, AWindowFoldsLikeTheWholeTexts) {
  std::mt19937 rng(29);
  const char* pieces[] = {"a", "b", "", "a b", "\r"};
  const auto text = [&](std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) out += std::string(pieces[rng() % 5]) + (rng() % 9 == 0 ? "" : "\n");
    return out;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string a = text(rng() % 40);
    std::string b = a;
    for (int edits = static_cast<int>(rng() % 4); edits > 0 && !b.empty(); --edits) {
      const std::size_t at = rng() % (b.size() + 1);
      rng() % 2 == 0 ? b.insert(at, text(1 + rng() % 3)) : b.erase(at, rng() % 8);
    }
    // Every tenth round between a shared start and end of several
    // kilobytes, so the edits land anywhere in and across the blocks the
    // window compares at once.
    if (round % 10 == 0) {
      const std::string start = text(1500 + rng() % 3500);
      const std::string end = text(1500 + rng() % 3500);
      a = start + a + end;
      b = start + b + end;
    }
    const std::size_t context = rng() % 5;
    const FoldedDiff whole = FoldLineDiff(a, b, context, 1000);
    const DiffWindow window = FindDiffWindow(a, b, context);
    ASSERT_LE(window.aTo, a.size());
    ASSERT_LE(window.bTo, b.size());
    const FoldedDiff part = FoldWindowedDiff(window, a.substr(window.aFrom, window.aTo - window.aFrom),
                                             b.substr(window.bFrom, window.bTo - window.bFrom), context, 1000);
    ASSERT_EQ(Folded(part), Folded(whole)) << "a=" << ::testing::PrintToString(a) << " b=" << ::testing::PrintToString(b)
                                           << " context=" << context;
    ASSERT_EQ(part.aLines, whole.aLines);
    ASSERT_EQ(part.bLines, whole.bLines);
  }
  // One byte changed on either side of where the texts are compared a
  // block at a time, from the start and from the end.
  const std::string wide = Numbered(4000);
  for (const std::size_t block : {std::size_t{4096}, std::size_t{8192}}) {
    for (const std::size_t at : {std::size_t{0}, block - 1, block, block + 1, wide.size() - block - 1,
                                 wide.size() - block, wide.size() - block + 1, wide.size() - 1}) {
      std::string changed = wide;
      changed[at] = changed[at] == '\n' ? 'x' : '\n';
      const DiffWindow window = FindDiffWindow(wide, changed, 3);
      const FoldedDiff part = FoldWindowedDiff(window, wide.substr(window.aFrom, window.aTo - window.aFrom),
                                               changed.substr(window.bFrom, window.bTo - window.bFrom), 3, 1000);
      EXPECT_EQ(Folded(part), Folded(FoldLineDiff(wide, changed, 3, 1000))) << "byte " << at;
    }
  }
  // Lines of hundreds of bytes, walked back over many blocks with no line
  // break to find the start of the changed line and of its context.
  for (int round = 0; round < 300; ++round) {
    std::string lines;
    for (int i = 0; i < 8; ++i) lines += std::string(rng() % 400, 'x') + "\n";
    std::string changed = lines;
    const std::size_t at = rng() % changed.size();
    changed[at] = 'y';
    const std::size_t context = rng() % 4;
    const DiffWindow window = FindDiffWindow(lines, changed, context);
    // The window starts `context` lines before the changed line's start.
    std::size_t from = at == 0 ? 0 : lines.rfind('\n', at - 1) + 1;
    for (std::size_t kept = 0; kept < context && from > 0; ++kept) from = from < 2 ? 0 : lines.rfind('\n', from - 2) + 1;
    ASSERT_EQ(window.aFrom, from) << lines << " / " << changed;
    const FoldedDiff part = FoldWindowedDiff(window, lines.substr(window.aFrom, window.aTo - window.aFrom),
                                             changed.substr(window.bFrom, window.bTo - window.bFrom), context, 1000);
    ASSERT_EQ(Folded(part), Folded(FoldLineDiff(lines, changed, context, 1000))) << lines << " / " << changed;
  }
  // A one-line change in a long text: the window is that line and its context.
  const std::string big = Numbered(50000);
  const DiffWindow window = FindDiffWindow(big, Numbered(50000, {{25000, "changed"}}), 3);
  EXPECT_LT(window.aTo - window.aFrom, 200u);
  EXPECT_EQ(window.linesBefore, 24996u);
}

TEST(DiffNames, NameBothSidesOrNull) {
  std::string other = "b.txt";
  EXPECT_EQ(DiffNodeName("notes.txt", nullptr), "diff(notes.txt , null)");
  EXPECT_EQ(DiffNodeName("notes.txt", &other), "diff(notes.txt , b.txt)");
  EXPECT_STREQ(kFileDiffNotAFileReport, "=== FILE DIFF ===\nERROR: other side is not a File.\n");
  EXPECT_STREQ(kDiffSummaryFileName, "_DIFF_SUMMARY.txt");
}

TreeDiffFile File(std::size_t child, std::string key, std::string_view bytes, std::vector<TreeDiffRecord> history) {
  return {child, std::move(key), bytes, std::move(history)};
}

const std::string kSummaryHead =
    "=== DIRECTORY DIFF ===\nA: left\nB: right\ndiffering files (identical files omitted to spare context):\n";

TEST(DiffFileLists, SameBytesAndVersionsAreIdentical) {
  // Authors, times and tombstone flags are not even inputs.
  std::vector<TreeDiffFile> a = {File(0, "x.txt", "one", {{1, "o"}, {2, "one"}}), File(1, "y.txt", "", {})};
  std::vector<TreeDiffFile> b = {File(3, "y.txt", "", {}), File(5, "x.txt", "one", {{1, "o"}, {2, "one"}})};
  TreeDiffResult r = DiffFileLists("left", a, "right", b);
  EXPECT_EQ(r.summary, kSummaryHead + "  (none — trees are identical)\n=== END DIRECTORY DIFF ===\n");
  EXPECT_TRUE(r.copies.empty());
}

TEST(DiffFileLists, ReportsEachDifferenceWithItsCopies) {
  struct Case {
    const char* what;
    std::vector<TreeDiffRecord> historyB;
    std::string_view bytesB;
  };
  const std::vector<TreeDiffRecord> historyA = {{1, "a"}, {2, "ab"}};
  const Case cases[] = {
      {"one more record", {{1, "a"}, {2, "ab"}, {3, "ab"}}, "ab"},
      {"other version number", {{1, "a"}, {3, "ab"}}, "ab"},
      {"other record bytes", {{1, "A"}, {2, "ab"}}, "ab"},
      {"other working bytes", {{1, "a"}, {2, "ab"}}, "abc"},
  };
  for (const Case& c : cases) {
    TreeDiffResult r = DiffFileLists("left", {File(2, "k", "ab", historyA)}, "right", {File(4, "k", c.bytesB, c.historyB)});
    EXPECT_EQ(r.summary, kSummaryHead + "  [differs]   k\n=== END DIRECTORY DIFF ===\n") << c.what;
    ASSERT_EQ(r.copies.size(), 2u) << c.what;
    EXPECT_FALSE(r.copies[0].fromB);
    EXPECT_EQ(r.copies[0].child, 2u);
    EXPECT_EQ(r.copies[0].name, "k @A");
    EXPECT_TRUE(r.copies[1].fromB);
    EXPECT_EQ(r.copies[1].child, 4u);
    EXPECT_EQ(r.copies[1].name, "k @B");
  }
}

TEST(DiffFileLists, OrdersEntriesAndMatchesTheFirstFileOfAKey) {
  std::vector<TreeDiffFile> a = {File(0, "onlyA", "1", {}), File(1, "dup", "same", {}), File(2, "changed", "old", {})};
  std::vector<TreeDiffFile> b = {File(0, "onlyB", "2", {}),  File(1, "changed", "new", {}),
                                 File(2, "dup", "same", {}), File(3, "dup", "other", {}),
                                 File(4, "onlyB2", "", {})};
  TreeDiffResult r = DiffFileLists("left", a, "right", b);
  EXPECT_EQ(r.summary, kSummaryHead +
                           "  [only in A] onlyA\n"
                           "  [differs]   changed\n"
                           "  [only in B] onlyB\n"
                           "  [only in B] onlyB2\n"
                           "=== END DIRECTORY DIFF ===\n");
  std::vector<std::string> names;
  for (const TreeDiffCopy& c : r.copies) names.push_back(c.name + (c.fromB ? " B" : " A") + std::to_string(c.child));
  EXPECT_EQ(names, (std::vector<std::string>{"onlyA @A A0", "changed @A A2", "changed @B B1", "onlyB @B B0",
                                             "onlyB2 @B B4"}));
}

}  // namespace
