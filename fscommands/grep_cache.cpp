// The grep settings and the reading of one file: store files from RAM, disk
// files through the console's cache of disk-read files.
#include <mutex>

#include "fscommands/grep_scope.h"
#include "interpreter/console.h"
#include "platform/files.h"
#include "platform/searched_file.h"
#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/node.h"
#include "vcstore/store.h"

namespace {

bool IsOn(const std::string& value) { return value == "true" || value == "on" || value == "1" || value == "yes"; }

std::string SizeText(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MB"; }

bool Cached(Console& console, const std::string& key) {
  std::lock_guard<std::mutex> hold(console.grepMutex);
  return console.grepCache.count(key) != 0;
}

// The cached bytes of the key when its stamp is unchanged.
bool FromCache(Console& console, const std::string& key, const platform::FileStat& stamp, std::string& out) {
  std::lock_guard<std::mutex> hold(console.grepMutex);
  auto found = console.grepCache.find(key);
  if (found == console.grepCache.end()) return false;
  const GrepCacheEntry& entry = *found->second;
  if (entry.modified != static_cast<std::uint64_t>(stamp.mtimeNs) || entry.size != stamp.size) return false;
  out = entry.bytes;
  return true;
}

// Whether a new entry of this size would fit: nothing is evicted to make
// room.
bool Fits(Console& console, std::uint64_t size) {
  std::lock_guard<std::mutex> hold(console.grepMutex);
  return console.grepCacheBytes + size <= kGrepCacheTotalLimit;
}

// Replaces the key's entry; the new one is added only while the total stays
// within its limit.
void Remember(Console& console, const std::string& key, std::uint64_t modified, std::string bytes) {
  std::lock_guard<std::mutex> hold(console.grepMutex);
  auto found = console.grepCache.find(key);
  if (found != console.grepCache.end()) {
    console.grepCacheBytes -= found->second->size;
    console.grepCache.erase(found);
  }
  if (console.grepCacheBytes + bytes.size() > kGrepCacheTotalLimit) return;
  const std::uint64_t size = bytes.size();
  auto entry = MakeConsoleOwned(new GrepCacheEntry{modified, size, std::move(bytes)});
  console.grepCache.emplace(key, std::move(entry));
  console.grepCacheBytes += size;
}

}  // namespace

void LoadGrepSettings(Console& console) {
  if (console.grepSettingsLoaded) return;
  console.grepSettingsLoaded = true;
  std::string text;
  if (!ReadFileBytes(MainConfigPath(), text)) return;
  for (const std::string& raw : SplitLinesRaw(text)) {
    const std::string line = ToLowerCopy(Trim(raw));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (key == "grep.cachesearchedfiles") console.grepCacheSearchedFiles = IsOn(value);
    if (key == "grep.trackedithistory") console.grepTrackEditHistory = IsOn(value);
  }
}

void GrepReader::Release() {
  if (held_ != nullptr) held_->lock.unlock();
  held_ = nullptr;
  trustNodes_ = false;
  heldFiles_ = 0;
  heldBytes_ = 0;
}

bool GrepReader::Read(const GrepFileList& list, const GrepFileList::Entry& entry, GrepCounters& counters,
                      std::string& notes, std::string_view& bytes) {
  deferred_ = false;
  if (entry.store != held_ || heldFiles_ >= kGrepHoldFiles || heldBytes_ >= kGrepHoldBytes) Release();
  if (entry.store != nullptr) return ReadStoreFile(list, entry, counters, bytes);
  return ReadDiskFile(list, entry, counters, notes, bytes);
}

void GrepReader::Hold(const GrepFileList& list, VcStore* store) {
  store->lock.lock();
  held_ = store;
  std::uint64_t listed = 0;
  trustNodes_ = list.ListedEpoch(store, listed) && listed == store->filesEpoch;
}

bool GrepReader::ReadStoreFile(const GrepFileList& list, const GrepFileList::Entry& entry, GrepCounters& counters,
                               std::string_view& bytes) {
  if (held_ == nullptr) Hold(list, entry.store);
  ++heldFiles_;
  const mrw::File* node = entry.file;
  if (!trustNodes_ || node == nullptr) {
    // The store changed its files since the list was made: the path is
    // looked up again and a file deleted meanwhile is skipped.
    key_.assign(list.Path(entry));
    node = held_->FindFile(key_);
    if (node == nullptr || IsTombstoned(*node)) return false;
  }
  ++counters.storeRead;
  const std::string_view working = node->workingBytes.view();
  if (working.size() <= kGrepHoldBytes) {
    heldBytes_ += working.size();
    bytes = working;
    return true;
  }
  // A large file is copied out, so a save does not wait for its search.
  copy_.assign(working);
  Release();
  bytes = copy_;
  return true;
}

bool GrepReader::ReadDiskFile(const GrepFileList& list, const GrepFileList::Entry& entry, GrepCounters& counters,
                              std::string& notes, std::string_view& bytes) {
  const char* path = list.PathText(entry);
  // The attribute query serves the cache alone: a file the cache does not
  // hold is simply read.
  if (cacheOn_) key_ = NormalizeGrepKey(std::string(list.Path(entry)));
  if (cacheOn_ && Cached(console_, key_)) {
    const platform::FileStat stamp = files_.Stat(path);
    if (stamp.kind == platform::FileKind::File && FromCache(console_, key_, stamp, copy_)) {
      bytes = copy_;
      ++counters.cacheRead;
      return true;
    }
  }
  std::int64_t modified = 0;
  std::uint64_t size = 0;
  std::size_t length = 0;
  const platform::SearchedRead read = files_.Read(path, fileLimit_, disk_, length, modified, size);
  if (read == platform::SearchedRead::kTooLarge && fileLimit_ < kGrepFileLimit) {
    deferred_ = true;
    return false;
  }
  if (read != platform::SearchedRead::kOk) {
    if (read != platform::SearchedRead::kNotRegular && read != platform::SearchedRead::kTooLarge) ++counters.troubles;
    if (!noMessages_) {
      const std::string_view display = list.Display(entry);
      notes += "grep: ";
      notes += display;
      if (read == platform::SearchedRead::kNotRegular) {
        notes += ": not a regular file, skipped\n";
      } else if (read == platform::SearchedRead::kTooLarge) {
        notes += ": larger than " + SizeText(kGrepFileLimit) + ", skipped\n";
      } else {
        notes += ": cannot read\n";
      }
    }
    return false;
  }
  ++counters.diskRead;
  bytes = std::string_view(disk_.data(), length);
  if (!cacheOn_ || length > kGrepCacheFileLimit || length != size) return true;
  // A full cache takes no new key, so no attribute query is spent on one; a
  // key it holds gets its stale entry replaced (or dropped when the new
  // bytes do not fit).
  if (!Cached(console_, key_) && !Fits(console_, size)) return true;
  // Cached only when nothing changed while it was read: the stamp of the
  // open file before the read equals the one taken after it.
  const platform::FileStat after = files_.Stat(path);
  if (after.kind == platform::FileKind::File && after.mtimeNs == modified && after.size == size) {
    Remember(console_, key_, static_cast<std::uint64_t>(modified), std::string(bytes));
  }
  return true;
}
