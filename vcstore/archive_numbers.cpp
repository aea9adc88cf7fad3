#include "vcstore/archive_numbers.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "vcstore/mirror.h"

namespace {

// The number spelled exactly by the digits (no sign, blank or leading
// zero); 0 for anything else.
std::int32_t ExactNumber(const std::string& digits) {
  if (digits.empty() || digits.size() > 10 || digits[0] == '0' ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const long long n = std::stoll(digits);
  return n <= INT32_MAX ? static_cast<std::int32_t>(n) : 0;
}

// A size spelled exactly by decimal digits ("0" or no leading zero).
std::optional<std::uint64_t> ExactSize(std::string_view digits) {
  if (digits.empty() || digits.size() > 19 || (digits[0] == '0' && digits.size() > 1) ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  for (char c : digits) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// What follows the number on a line for one the chain passed over. Not
// "-": a line a crash cut after its blank, closed by the mark, must never
// read as one.
constexpr std::string_view kPassedOver = "none";

// One whole index line, "N", "N SIZE" or "N none"; nullopt for anything
// else.
std::optional<IndexedCopy> ParseIndexLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  IndexedCopy copy;
  copy.number = ExactNumber(std::string(line.substr(0, blank)));
  if (copy.number <= 0) return std::nullopt;
  if (blank != std::string_view::npos) {
    copy.passedOver = line.substr(blank + 1) == kPassedOver;
    if (!copy.passedOver) copy.size = ExactSize(line.substr(blank + 1));
    if (!copy.size && !copy.passedOver) return std::nullopt;
  }
  return copy;
}

std::string IndexLine(const IndexedCopy& copy) {
  std::string tail;
  if (copy.passedOver) {
    tail = " " + std::string(kPassedOver);
  } else if (copy.size) {
    tail = " " + std::to_string(*copy.size);
  }
  return std::to_string(copy.number) + tail + "\n";
}

// Calls take(copy) for each whole line of `text` that parses; `fromCut`
// skips the first piece (the read began inside a line).
template <typename Take>
void ForEachIndexLine(std::string_view text, bool fromCut, Take&& take) {
  std::size_t start = 0;
  if (fromCut) {
    start = text.find('\n');
    if (start == std::string_view::npos) return;
    ++start;
  }
  // The last piece without its line feed is an append a crash cut short.
  for (std::size_t end = text.find('\n', start); end != std::string_view::npos; end = text.find('\n', start)) {
    if (const std::optional<IndexedCopy> copy = ParseIndexLine(text.substr(start, end - start))) take(*copy);
    start = end + 1;
  }
}

// The next number of each archive folder: handed over by the load from
// the chains it read, raised by each copy a save notes, and the numbers
// handed out whose copies are not noted yet (a commit archiving two copies
// asks twice before it notes either). One entry per archive folder of the
// loaded stores and watched files, kept while the process runs: forgetting
// one would leave its next number to the folder and its index, which a
// stranger may have changed. Guarded by its own mutex (the mirror's lock is
// a file lock: it orders processes, and threads only by their own opens).
class NextNumbers {
 public:
  std::int32_t Get(const std::string& dir) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = next_.find(dir);
    return found == next_.end() ? 0 : found->second.next;
  }
  // The chain made every number up to `made`: the next one follows them,
  // unless a later one is already known.
  void Raise(const std::string& dir, std::int32_t made, const std::vector<std::int32_t>& passedOver) {
    const std::int32_t next = made < INT32_MAX ? made + 1 : INT32_MAX;
    std::lock_guard<std::mutex> hold(mutex_);
    Folder& folder = next_[dir];
    folder.next = std::max(folder.next, next);
    for (std::int32_t n : passedOver) AddPassed(folder, n);
  }
  bool PassedAny(const std::string& dir) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = next_.find(dir);
    return found != next_.end() && !found->second.passed.empty();
  }
  // The chain passed `n` over (its index says so, or said so when read).
  void Pass(const std::string& dir, std::int32_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    AddPassed(next_[dir], n);
  }
  // The numbers the chain made above `above` whose index lines are
  // missing, as the lines that say so again: passed over or made (with
  // the size of a copy that stands); empty when the index holds them all.
  std::vector<IndexedCopy> MadeAbove(const std::string& dir, std::int32_t above) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<IndexedCopy> lines;
    auto found = next_.find(dir);
    if (found == next_.end()) return lines;
    for (std::int32_t n = std::max(above, 0) + 1; n < found->second.next; ++n) {
      lines.push_back(IndexedCopy{n, std::nullopt, std::binary_search(found->second.passed.begin(),
                                                                      found->second.passed.end(), n)});
    }
    return lines;
  }
  // Copy `noted` joined the chain: the next number follows it.
  void Set(const std::string& dir, std::int32_t noted) {
    std::lock_guard<std::mutex> hold(mutex_);
    Folder& folder = next_[dir];
    folder.next = std::max(folder.next, noted < INT32_MAX ? noted + 1 : INT32_MAX);
    // Notes come oldest first: every number up to this one is settled.
    std::erase_if(folder.handed, [noted](std::int32_t n) { return n <= noted; });
  }
  void Hand(const std::string& dir, std::int32_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::int32_t>& handed = next_[dir].handed;
    if (std::find(handed.begin(), handed.end(), n) == handed.end()) handed.push_back(n);
  }
  void ForgetUnder(const std::string& base) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::erase_if(next_, [&base](const auto& entry) { return IsUnderRoot(entry.first, base, nullptr); });
  }
  bool Handed(const std::string& dir, std::int32_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = next_.find(dir);
    return found != next_.end() && std::find(found->second.handed.begin(), found->second.handed.end(), n) !=
                                       found->second.handed.end();
  }

 private:
  struct Folder {
    std::int32_t next = 0;
    std::vector<std::int32_t> handed;  // a few: one per copy of a commit in flight
    std::vector<std::int32_t> passed;  // rising: the numbers the chain passed over
  };
  static void AddPassed(Folder& folder, std::int32_t n) {
    auto at = std::lower_bound(folder.passed.begin(), folder.passed.end(), n);
    if (at == folder.passed.end() || *at != n) folder.passed.insert(at, n);
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Folder> next_;
};

NextNumbers& Remembered() {
  static NextNumbers* numbers = new NextNumbers();  // never destroyed: saves may run at exit
  return *numbers;
}

bool Stands(const std::string& path) { return platform::Lstat(path).kind != platform::FileKind::None; }

std::string NumberedPath(const std::string& archiveDir, const std::string& stem, std::int32_t n) {
  return JoinPath(archiveDir, stem + ".xx" + std::to_string(n));
}

// Appends whole lines to the folder's index: after a line a crash cut
// short, a mark and a line feed first, so the cut piece never joins the
// next number and never reads as a number or size it did not finish.
bool AppendIndexLines(const std::string& archiveDir, const std::string& lines) {
  const std::string index = JoinPath(archiveDir, kArchiveIndexName);
  std::uint64_t size = 0;
  std::string last;
  const bool cut = platform::ReadFileWindow(index, 0, 1, size, last).ok() && size > 0 &&
                   platform::ReadFileWindow(index, size - 1, 1, size, last).ok() && last != "\n";
  return platform::AppendToFile(index, cut ? "-\n" + lines : lines).ok();
}

// Appends the lines and makes them durable (the folder too, when gone).
bool AppendIndexDurably(const std::string& archiveDir, const std::vector<IndexedCopy>& copies) {
  std::string lines;
  for (const IndexedCopy& copy : copies) {
    if (copy.number > 0) lines += IndexLine(copy);
  }
  if (lines.empty()) return true;
  if (!MakeDirectoriesDurably(archiveDir)) return false;
  if (!AppendIndexLines(archiveDir, lines) || !platform::SyncFile(JoinPath(archiveDir, kArchiveIndexName)).ok()) {
    return false;
  }
  (void)platform::SyncDirectory(archiveDir);
  return true;
}

}  // namespace

ArchiveName NextArchivePath(const std::string& archiveDir, const std::string& fileName) {
  const std::string stem = MachineryStem(fileName);
  // No number the chain made is ever handed out again: a folder or an index
  // removed while the resident runs goes on counting (the history still
  // names the copies it held). While the copy before it stands the
  // remembered number is all there is to know; otherwise the index may name
  // a higher one (another resident's saves).
  std::int32_t n = Remembered().Get(archiveDir);
  const bool gap = n <= 1 || !Stands(NumberedPath(archiveDir, stem, n - 1));
  if (gap || Remembered().PassedAny(archiveDir)) {
    // The index lost the lines of numbers the chain made (the folder or the
    // index removed, its tail cut): they are written again before any copy
    // past them exists. A number passed over matters most: without its
    // mark the next load would give each later copy to the version before
    // its own. A chain that passed none over loses only what a removed
    // newest copy would tell, so it reads the index only past a gap.
    const std::int32_t indexed = HighestIndexedArchive(archiveDir);
    std::vector<IndexedCopy> lost = Remembered().MadeAbove(archiveDir, indexed);
    for (IndexedCopy& line : lost) {
      const platform::FileStat copy = platform::Lstat(NumberedPath(archiveDir, stem, line.number));
      if (!line.passedOver && copy.kind == platform::FileKind::File) line.size = copy.size;
    }
    if (!AppendIndexDurably(archiveDir, lost)) {
      return ArchiveName{std::string(), "the archive index " + JoinPath(archiveDir, kArchiveIndexName) +
                                            " lost the numbers the chain made, and cannot be written again"};
    }
    if (gap) n = std::max(n, indexed < INT32_MAX ? indexed + 1 : INT32_MAX);
  }
  // An entry of any kind (a dangling link too) is stepped over: nothing is
  // ever replaced. Past the numbers the index names, an entry is a copy of
  // the chain only when this process handed its number out and has not
  // noted it yet (the index names every other copy made: each save notes
  // its own, the load mends what a crash left out); any other was put there
  // by someone else. Its number is marked passed over, durably before the
  // copy after it exists, so no load ever takes it for a version.
  std::vector<IndexedCopy> passed;
  std::int32_t indexed = -1;
  for (; n < INT32_MAX && Stands(NumberedPath(archiveDir, stem, n)); ++n) {
    if (Remembered().Handed(archiveDir, n)) continue;
    if (indexed < 0) indexed = HighestIndexedArchive(archiveDir);
    if (n > indexed) passed.push_back(IndexedCopy{n, std::nullopt, true});
  }
  if (!AppendIndexDurably(archiveDir, passed)) {
    return ArchiveName{std::string(), "'" + NumberedPath(archiveDir, stem, passed.front().number) +
                                          "' is no copy of the chain, and the archive index cannot record that (" +
                                          JoinPath(archiveDir, kArchiveIndexName) + " cannot be written)"};
  }
  for (const IndexedCopy& copy : passed) Remembered().Pass(archiveDir, copy.number);
  Remembered().Hand(archiveDir, n);
  return ArchiveName{NumberedPath(archiveDir, stem, n), std::string()};
}

void ForgetArchiveNumbersUnder(const std::string& mirrorBase) { Remembered().ForgetUnder(mirrorBase); }

void ChainMadeNumbers(const std::string& archiveDir, std::int32_t highest,
                      const std::vector<std::int32_t>& passedOver) {
  if (highest > 0) Remembered().Raise(archiveDir, highest, passedOver);
}

std::int32_t KnownArchiveNumber(const std::string& archiveDir) {
  return std::max(Remembered().Get(archiveDir) - 1, 0);
}

void NoteArchived(const std::string& archivePath) {
  const std::string dir = ParentPath(archivePath);
  const std::string name = BaseName(archivePath);
  const std::size_t mark = name.rfind(".xx");
  if (dir.empty() || mark == std::string::npos) return;
  const std::int32_t n = ExactNumber(name.substr(mark + 3));
  if (n <= 0) return;
  const platform::FileStat copy = platform::Lstat(archivePath);
  IndexedCopy line{n, std::nullopt};
  if (copy.kind == platform::FileKind::File) line.size = copy.size;
  (void)AppendIndexLines(dir, IndexLine(line));
  Remembered().Set(dir, n);
}

bool IndexMadeNumbers(const std::string& archiveDir, const std::vector<IndexedCopy>& made) {
  return AppendIndexDurably(archiveDir, made);
}

bool ArchiveIndex::PassedOver(std::int32_t n) const {
  return std::binary_search(passedOver.begin(), passedOver.end(), n);
}

std::optional<std::uint64_t> ArchiveIndex::SizeOf(std::int32_t n) const {
  auto found = std::lower_bound(sizes.begin(), sizes.end(), n,
                                [](const std::pair<std::int32_t, std::uint64_t>& e, std::int32_t k) { return e.first < k; });
  if (found == sizes.end() || found->first != n) return std::nullopt;
  return found->second;
}

ArchiveIndex ReadArchiveIndex(const std::string& archiveDir) {
  ArchiveIndex index;
  // Like every read of the store's own files, never through a link or a
  // FIFO; an index past the bound is read from its tail (the older
  // numbers' sizes are then not checked).
  constexpr std::uint64_t kWhole = 8u << 20;
  std::uint64_t size = 0;
  std::string text;
  if (!platform::ReadFileWindow(JoinPath(archiveDir, kArchiveIndexName), 0, kWhole, size, text).ok()) return index;
  ForEachIndexLine(text, size > text.size(), [&index](const IndexedCopy& copy) {
    index.highest = std::max(index.highest, copy.number);
    if (copy.size) index.sizes.emplace_back(copy.number, *copy.size);
    if (copy.passedOver) index.passedOver.push_back(copy.number);
  });
  std::sort(index.passedOver.begin(), index.passedOver.end());
  index.passedOver.erase(std::unique(index.passedOver.begin(), index.passedOver.end()), index.passedOver.end());
  // The first size named for a number counts: a number is archived once.
  std::stable_sort(index.sizes.begin(), index.sizes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  index.sizes.erase(std::unique(index.sizes.begin(), index.sizes.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    index.sizes.end());
  return index;
}

std::int32_t HighestIndexedArchive(const std::string& archiveDir) {
  // Numbers are appended in rising order under the mirror's lock: the
  // highest is among the last lines, so only the tail is read.
  constexpr std::uint64_t kTail = 256;  // several whole lines of the longest form
  std::uint64_t size = 0;
  std::string tail;
  if (!platform::ReadFileWindow(JoinPath(archiveDir, kArchiveIndexName), 0, kTail, size, tail).ok()) return 0;
  // Whole lines only: the first piece may be cut by the window.
  std::int32_t highest = 0;
  ForEachIndexLine(tail, size > tail.size(), [&highest](const IndexedCopy& copy) {
    highest = std::max(highest, copy.number);
  });
  return highest;
}
