// Line diff of two byte strings and the plain-text reports of the file and
// folder comparison of versioned tree nodes.
//
// Everything here works on plain data (byte strings, line lists, file lists),
// so the node classes only adapt their fields. All functions are pure: no
// state, no locks, callable from any thread. Bytes are raw; lines are the
// pieces of SplitLinesRaw (a CR before an LF stays part of its line, text
// ending in LF has an empty last line, empty text is one empty line), and two
// lines are equal when their bytes are.
//
// Wiring the nodes (a sketch; `other` may be null):
//
//   mrw::File::diff(const iFileSystemObj* other):
//     auto out = std::make_unique<File>();            // version 0, zero author/time, no history
//     out->name = DiffNodeName(name, other ? &other->name : nullptr);
//     if (other != nullptr && other->kind == 0) {
//       const auto& b = static_cast<const File&>(*other);
//       out->bytes = RenderFileDiff(name, versionNumber, bytes, b.name, b.versionNumber, b.bytes);
//     } else {
//       out->bytes = kFileDiffNotAFileReport;
//     }
//
//   mrw::Directory::diff(const iFileSystemObj* other):
//     auto out = std::make_unique<Directory>();
//     out->name = DiffNodeName(name, other ? &other->name : nullptr);
//     if (other == nullptr || other->kind != 1) return out;   // no children, no summary
//     const auto& b = static_cast<const Directory&>(*other);
//     TreeDiffResult r = DiffFileLists(name, FilesOf(*this), b.name, FilesOf(b));
//     auto summary = std::make_unique<File>();
//     summary->name = kDiffSummaryFileName;
//     summary->bytes = std::move(r.summary);
//     out->children.push_back(std::move(summary));             // first child
//     for (TreeDiffCopy& c : r.copies) {
//       auto copy = (c.fromB ? b : *this).children[c.child]->clone();
//       copy->name = std::move(c.name);
//       out->children.push_back(std::move(copy));
//     }
//
//   where FilesOf lists the direct children of kind 0 (folders are skipped),
//   each as {index among the children, BaseName(child->name), view of its
//   working bytes, {version, view of bytes} of every history record}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The name of the summary file that heads a folder diff result.
inline constexpr char kDiffSummaryFileName[] = "_DIFF_SUMMARY.txt";

// The working bytes of a file diff result whose other side is missing or is
// not a file.
inline constexpr char kFileDiffNotAFileReport[] = "=== FILE DIFF ===\nERROR: other side is not a File.\n";

// "diff(" + nameA + " , " + nameB + ")", with "null" for a missing other node.
std::string DiffNodeName(const std::string& nameA, const std::string* nameB);

// The report frame without a line diff: the three header lines ("=== FILE
// DIFF ===", "FILE1: name1  (vN)", "FILE2: name2  (vN)"), the body, then
// "\n=== END DIFF ===\n".
std::string FormatFileDiffReport(const std::string& name1, std::uint32_t version1, const std::string& name2,
                                 std::uint32_t version2, const std::string& body);

// The full diff report of two byte strings: header, legend, "---", every line
// marked "[ ] " (same), "[-] " (only in the first) or "[+] " (only in the
// second), then "=== END DIFF ===\n". A zero byte on either side gives the
// frame with "binary files differ (S1 vs S2 bytes)" instead. Common leading
// and trailing lines are trimmed before the changed middle is aligned, so the
// quadratic part of the work is confined to that middle. Running out of
// memory gives the frame with a "not enough free memory" body; no partial
// report is returned. The same name may be passed twice.
std::string RenderFileDiff(const std::string& name1, std::uint32_t version1, std::string_view bytes1,
                           const std::string& name2, std::uint32_t version2, std::string_view bytes2);

// The text's lines as SplitLinesRaw gives them, but as views into it: a
// text of any size is split in one pass with no copy of a line.
std::vector<std::string_view> SplitLineViews(std::string_view text);

// The work (64-line words of the length tables and line matches gone
// through) one alignment may spend: about half a second of one core. Texts that
// share their lines in some order stay far below it whatever their size;
// only many short lines repeated all over two unlike texts reach it.
inline constexpr std::uint64_t kLineDiffWorkBudget = std::uint64_t{1} << 28;

// Appends to `marks` one mark per line of a longest-common-subsequence
// alignment of the slices a[a0, a1) and b[b0, b1), in order: ' ' (a line of
// both), '-' (only in a), '+' (only in b). Found by Hirschberg's divide and
// conquer: the first slice is halved, the second is cut at the first index
// where the forward and backward length tables sum highest, and both halves
// recurse. Lines are compared by length, then by hash, then by bytes; a long
// line of a length no other line has is never read. Memory is linear in the
// second slice; recursion depth is logarithmic in the first. Slice bounds
// are clamped to the lists. Once the work would pass `workBudget`, each
// slice still to align is marked whole as removed lines then added ones,
// and the answer is false (true: the alignment is a longest one). May throw
// std::bad_alloc (`marks` then holds a partial result).
bool AlignLines(const std::vector<std::string_view>& a, std::size_t a0, std::size_t a1,
                const std::vector<std::string_view>& b, std::size_t b0, std::size_t b1, std::string& marks,
                std::uint64_t workBudget = kLineDiffWorkBudget);

// The same alignment appended to `out` as marked lines ("[ ] ", "[-] ",
// "[+] ", each line followed by LF).
bool RenderLineDiff(const std::vector<std::string_view>& a, std::size_t a0, std::size_t a1,
                    const std::vector<std::string_view>& b, std::size_t b0, std::size_t b1, std::string& out,
                    std::uint64_t workBudget = kLineDiffWorkBudget);

// One changed stretch of a line diff with the unchanged lines around it.
struct DiffHunk {
  std::size_t aStart = 0;  // 1-based number, in the first text, of the hunk's first line from it
  std::size_t bStart = 0;  // the same in the second text
  // Each line is its mark (' ' same, '-' only in the first, '+' only in the
  // second) followed by the line's bytes.
  std::vector<std::string> lines;
};

// A line diff folded for reading: only the changed lines, each stretch with
// up to `context` unchanged lines before and after; unchanged lines between
// hunks are left out (the caller reads them from either text when asked).
struct FoldedDiff {
  bool binary = false;     // a zero byte on either side: no hunks
  std::size_t aLines = 0;  // lines of each text (a last empty line after a final LF shared by both is not counted)
  std::size_t bLines = 0;
  std::vector<DiffHunk> hunks;  // in order; none when the texts are equal
  bool truncated = false;       // lines were left out (or the last one cut) to keep within the limits
  bool coarse = false;          // the alignment stopped at its cost bound: some lines show as removed and added
};

// The same alignment as RenderFileDiff (common leading and trailing lines
// trimmed, the middle aligned by RenderLineDiff), folded. Hunks that would
// be at most 2 * context lines apart are joined. The hunks hold at most
// maxLines lines and maxBytes bytes (a line's bytes and its mark): the hunk
// that reaches a limit ends there, its last line cut to the bytes left, and
// `truncated` says so. A line longer than maxLineBytes keeps only its first
// maxLineBytes bytes and costs only those (a caller that shows pieces of
// long lines reads the rest from the texts; no `truncated` for it). Throws
// std::bad_alloc when memory runs out.
FoldedDiff FoldLineDiff(std::string_view bytes1, std::string_view bytes2, std::size_t context,
                        std::size_t maxLines, std::size_t maxBytes = SIZE_MAX, std::size_t maxLineBytes = SIZE_MAX);

// The part of two texts a folded diff with `context` lines needs: the
// unchanged lines at either end, beyond that context, are left out. Found
// by comparing bytes, with no copy, so a caller may find it under a lock
// and copy out only the window. Line numbers and counts are as
// FoldLineDiff gives them for the whole texts.
struct DiffWindow {
  bool binary = false;     // a zero byte on either side
  bool equal = false;      // the texts are the same
  std::size_t aFrom = 0, aTo = 0;  // the byte range of the first text's window
  std::size_t bFrom = 0, bTo = 0;  // the same in the second text
  std::size_t linesBefore = 0;     // lines left out before both windows
  std::size_t aLines = 0, bLines = 0;
};
DiffWindow FindDiffWindow(std::string_view bytes1, std::string_view bytes2, std::size_t context);

// How many LF bytes the text holds, counted a vector of bytes at a time
// (a counter of whole lines for texts of tens of megabytes).
std::size_t CountLineBreaks(std::string_view text);

// FoldLineDiff of the two windows, numbered and counted as for the whole
// texts the window was found in.
FoldedDiff FoldWindowedDiff(const DiffWindow& window, std::string_view part1, std::string_view part2,
                            std::size_t context, std::size_t maxLines, std::size_t maxBytes = SIZE_MAX,
                            std::size_t maxLineBytes = SIZE_MAX);

// L with b1 - b0 + 1 entries: L[k] is the length of the longest common
// subsequence of a[a0, a1) and b[b0, b0 + k). Bounds are clamped.
std::vector<std::uint32_t> LcsLengthsForward(const std::vector<std::string_view>& a, std::size_t a0, std::size_t a1,
                                             const std::vector<std::string_view>& b, std::size_t b0, std::size_t b1);

// R with b1 - b0 + 1 entries: R[k] is the length of the longest common
// subsequence of a[a0, a1) and b[b0 + k, b1). Bounds are clamped.
std::vector<std::uint32_t> LcsLengthsBackward(const std::vector<std::string_view>& a, std::size_t a0, std::size_t a1,
                                              const std::vector<std::string_view>& b, std::size_t b0, std::size_t b1);

// One history record of a file as the folder diff compares it. Authors,
// times and tombstone flags take no part in the comparison.
struct TreeDiffRecord {
  std::uint32_t version = 0;
  std::string_view bytes;  // viewed, not owned: must outlive the DiffFileLists call
};

// One direct file child of a folder.
struct TreeDiffFile {
  std::size_t child = 0;  // the caller's index of the file among its folder's children, echoed in TreeDiffCopy
  std::string key;        // BaseName of the file's name: files of the two sides are matched by it
  std::string_view bytes; // working bytes, viewed
  std::vector<TreeDiffRecord> history;  // oldest first
};

// A file to copy (whole, history included) into the result folder.
struct TreeDiffCopy {
  bool fromB = false;     // which side's file list `child` refers to
  std::size_t child = 0;  // TreeDiffFile::child of that file
  std::string name;       // the copy's name: key + " @A" or key + " @B"
};

struct TreeDiffResult {
  std::string summary;               // bytes of the kDiffSummaryFileName file
  std::vector<TreeDiffCopy> copies;  // in the order they go into the result after the summary
};

// Compares the direct files of folder A with those of folder B, matching each
// file of A with the first file of B that has the same key. Two matched files
// are identical when their working bytes, their number of history records
// and each record's version and bytes are equal. A differing pair yields
// "  [differs]   key" and copies of both; a file of A without a match
// "  [only in A] key" and its copy; then each file of B whose key no file of
// A has, "  [only in B] key" and its copy. The summary is framed by
// "=== DIRECTORY DIFF ===" ... "=== END DIRECTORY DIFF ===" and says
// "  (none — trees are identical)" when nothing was reported.
TreeDiffResult DiffFileLists(const std::string& nameA, const std::vector<TreeDiffFile>& filesA,
                             const std::string& nameB, const std::vector<TreeDiffFile>& filesB);
