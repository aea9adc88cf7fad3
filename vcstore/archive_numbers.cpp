#include "vcstore/archive_numbers.h"

#include <climits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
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

// The next number of each archive folder a save of this process met, while
// nothing else changed it. Guarded by its own mutex (the mirror's lock is a
// file lock: it orders processes, and threads only by their own opens).
class NextNumbers {
 public:
  std::int32_t Get(const std::string& dir) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = next_.find(dir);
    return found == next_.end() ? 0 : found->second;
  }
  void Set(const std::string& dir, std::int32_t next) {
    std::lock_guard<std::mutex> hold(mutex_);
    // A bound on what is kept: forgetting only costs one listing.
    if (next_.size() >= kKept && next_.count(dir) == 0) next_.clear();
    next_[dir] = next;
  }

 private:
  static constexpr std::size_t kKept = 16384;
  std::mutex mutex_;
  std::unordered_map<std::string, std::int32_t> next_;
};

NextNumbers& Remembered() {
  static NextNumbers* numbers = new NextNumbers();  // never destroyed: saves may run at exit
  return *numbers;
}

bool Stands(const std::string& path) { return platform::Lstat(path).kind != platform::FileKind::None; }

std::string NumberedPath(const std::string& archiveDir, const std::string& stem, std::int32_t n) {
  return JoinPath(archiveDir, stem + ".xx" + std::to_string(n));
}

// The number after every one the folder shows or its index names.
std::int32_t NumberAfterAll(const std::string& archiveDir, const std::string& stem) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(archiveDir, entries);
  const std::string prefix = stem + ".xx";
  std::int32_t highest = HighestIndexedArchive(archiveDir);
  for (const platform::DirEntry& entry : entries) {
    if (!HasPrefix(entry.name, prefix)) continue;
    const std::int32_t n = ExactNumber(entry.name.substr(prefix.size()));
    if (n > highest) highest = n;
  }
  return highest < INT32_MAX ? highest + 1 : INT32_MAX;
}

// Appends whole lines to the folder's index: after a line a crash cut
// short, a line feed first, so the cut piece never joins the next number.
bool AppendIndexLines(const std::string& archiveDir, const std::string& lines) {
  const std::string index = JoinPath(archiveDir, kArchiveIndexName);
  std::uint64_t size = 0;
  std::string last;
  const bool cut = platform::ReadFileWindow(index, 0, 1, size, last).ok() && size > 0 &&
                   platform::ReadFileWindow(index, size - 1, 1, size, last).ok() && last != "\n";
  return platform::AppendToFile(index, cut ? "\n" + lines : lines).ok();
}

}  // namespace

std::string NextArchivePath(const std::string& archiveDir, const std::string& fileName) {
  const std::string stem = MachineryStem(fileName);
  std::int32_t n = Remembered().Get(archiveDir);
  // The remembered number holds while the copy before it still stands: a
  // folder moved aside or made anew starts from what it shows.
  if (n <= 1 || !Stands(NumberedPath(archiveDir, stem, n - 1))) n = NumberAfterAll(archiveDir, stem);
  // An entry of any kind (a dangling link too) counts as used: nothing is
  // ever replaced, and another writer's newer copy is stepped over.
  while (n < INT32_MAX && Stands(NumberedPath(archiveDir, stem, n))) ++n;
  return NumberedPath(archiveDir, stem, n);
}

void NoteArchived(const std::string& archivePath) {
  const std::string dir = ParentPath(archivePath);
  const std::string name = BaseName(archivePath);
  const std::size_t mark = name.rfind(".xx");
  if (dir.empty() || mark == std::string::npos) return;
  const std::int32_t n = ExactNumber(name.substr(mark + 3));
  if (n <= 0) return;
  (void)AppendIndexLines(dir, std::to_string(n) + "\n");
  if (n < INT32_MAX) Remembered().Set(dir, n + 1);
}

bool IndexMadeNumbers(const std::string& archiveDir, std::int32_t from, std::int32_t to) {
  if (from > to || from <= 0) return true;
  if (!MakeDirectoriesDurably(archiveDir)) return false;
  std::string lines;
  for (std::int32_t n = from; n <= to && n > 0; ++n) lines += std::to_string(n) + "\n";
  if (!AppendIndexLines(archiveDir, lines) || !platform::SyncFile(JoinPath(archiveDir, kArchiveIndexName)).ok()) {
    return false;
  }
  (void)platform::SyncDirectory(archiveDir);
  if (to < INT32_MAX) Remembered().Set(archiveDir, to + 1);
  return true;
}

std::int32_t HighestIndexedArchive(const std::string& archiveDir) {
  // Numbers are appended in rising order under the mirror's lock: the
  // highest is among the last lines, so only the tail is read.
  constexpr std::uint64_t kTail = 64;
  std::uint64_t size = 0;
  std::string tail;
  if (!platform::ReadFileWindow(JoinPath(archiveDir, kArchiveIndexName), 0, kTail, size, tail).ok()) return 0;
  const bool cut = size > tail.size();
  // Whole lines only: the first piece may be cut by the window, the last
  // by an append a crash cut short.
  std::int32_t highest = 0;
  std::size_t start = cut ? tail.find('\n') : 0;
  if (start == std::string::npos) return 0;
  if (cut) ++start;
  for (std::size_t end = tail.find('\n', start); end != std::string::npos; end = tail.find('\n', start)) {
    const std::int32_t n = ExactNumber(tail.substr(start, end - start));
    if (n > highest) highest = n;
    start = end + 1;
  }
  return highest;
}
