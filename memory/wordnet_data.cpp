#include "memory/wordnet_data.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/safe_open.h"
#include "platform/streamed_files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kEntrySize = 12;

std::uint32_t U32Of(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint32_t(u[0]) | std::uint32_t(u[1]) << 8 | std::uint32_t(u[2]) << 16 | std::uint32_t(u[3]) << 24;
}

std::uint32_t U32At(const std::string& bytes, std::uint64_t at) { return U32Of(bytes.data() + at); }

bool IsLookupWord(const std::string& word) {
  if (word.empty() || word.size() > 255) return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// Unsigned bytes over the shorter length, then the shorter first.
int CompareBytes(const char* a, std::size_t aLength, const char* b, std::size_t bLength) {
  const int order = std::memcmp(a, b, std::min(aLength, bLength));
  if (order != 0) return order;
  return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

}  // namespace

// The file the lists are read from, one reader at a time (the workers of
// the thesaurus look up at once).
struct WordNetData::OpenFile {
  std::mutex mutex;
  platform::RegularFileReader reader;
};

WordNetData::WordNetData() = default;
WordNetData::WordNetData(WordNetData&&) noexcept = default;
WordNetData::~WordNetData() = default;

WordNetData::WordNetData(const std::string& path) {
  if (path.empty()) return;
  // A FIFO or device at the path must not hold the worker that looks up;
  // the bytes checked are those of the file kept open.
  auto file = std::make_unique<OpenFile>();
  if (file->reader.Open(path, true) != platform::RegularRead::Ok) return;
  if (ParseInOrder(*file)) {
    file_ = std::move(file);
    return;
  }
  std::string bytes(file->reader.Size(), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const long n = file->reader.ReadAt(got, bytes.data() + got, bytes.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  Parse(bytes);
  if (loaded_) file_ = std::move(file);
}

WordNetData WordNetData::FromBytes(std::string bytes) {
  WordNetData data;
  data.Parse(bytes);
  data.bytes_ = std::move(bytes);
  return data;
}

void WordNetData::Parse(const std::string& bytes) {
  const std::uint64_t size = bytes.size();
  if (size < kHeaderSize || bytes.compare(0, 8, "MRWROGET") != 0 || U32At(bytes, 8) != 2) return;
  const std::uint64_t titleOffset = U32At(bytes, 12), titleLength = U32At(bytes, 16);
  const std::uint64_t count = U32At(bytes, 20), tableOffset = U32At(bytes, 24);
  const std::uint64_t poolOffset = U32At(bytes, 28), poolSize = U32At(bytes, 32);
  if (tableOffset + kEntrySize * count > size || poolOffset + poolSize > size) return;
  const char* pool = bytes.data() + poolOffset;
  std::vector<Entry> entries;
  entries.reserve(count);
  std::string headwords;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = tableOffset + kEntrySize * i;
    Entry entry;
    const std::uint32_t headwordOffset = U32At(bytes, at);
    entry.headwordLength = std::uint8_t(bytes[at + 4]);
    entry.semCount = std::uint8_t(bytes[at + 5]);
    entry.relatedCount = std::uint16_t(std::uint8_t(bytes[at + 6]) | std::uint8_t(bytes[at + 7]) << 8);
    entry.relatedOffset = U32At(bytes, at + 8);
    if (std::uint64_t(headwordOffset) + entry.headwordLength > poolSize) return;
    entry.headwordOffset = std::uint32_t(headwords.size());
    headwords.append(pool + headwordOffset, entry.headwordLength);
    // The list's extent: its words up to the pool's end, the last one
    // perhaps without its NUL.
    std::uint64_t position = entry.relatedOffset;
    for (unsigned r = 0; r < entry.relatedCount && position < poolSize; ++r) {
      const void* nul = std::memchr(pool + position, '\0', poolSize - position);
      position = nul ? std::uint64_t(static_cast<const char*>(nul) - pool) + 1 : poolSize;
    }
    entry.relatedBytes = std::uint32_t(position > entry.relatedOffset ? position - entry.relatedOffset : 0);
    entries.push_back(entry);
  }
  Keep(std::move(entries), std::move(headwords), poolOffset, poolSize, count,
       titleOffset + titleLength <= poolSize ? bytes.substr(poolOffset + titleOffset, titleLength) : std::string());
}

void WordNetData::Keep(std::vector<Entry> entries, std::string headwords, std::uint64_t poolOffset,
                       std::uint64_t poolSize, std::uint64_t count, std::string title) {
  entries_ = std::move(entries);
  headwords_ = std::move(headwords);
  poolOffset_ = poolOffset;
  poolSize_ = std::uint32_t(poolSize);
  entryCount_ = std::uint32_t(count);
  title_ = std::move(title);
  loaded_ = true;
}

namespace {

// The pool read forward a block at a time, holding the bytes from the last
// position asked for on: a file laid out in order (each headword, then its
// list, entry after entry) is checked in one sweep with a few blocks held,
// rather than read whole into memory first.
class PoolWindow {
 public:
  PoolWindow(platform::RegularFileReader& reader, std::uint64_t poolOffset, std::uint64_t poolSize)
      : reader_(reader), poolOffset_(poolOffset), poolSize_(poolSize) {}
  bool failed() const { return failed_; }
  // Moves the window's start to `position`; false when it lies before it.
  bool From(std::uint64_t position) {
    if (position < base_) return false;
    if (position - base_ >= kBlock && position - base_ <= held_.size()) {
      held_.erase(0, position - base_);
      base_ = position;
    }
    return true;
  }
  // The bytes [position, position + length) of the pool, read as needed
  // (within the pool and at or after the window's start).
  const char* At(std::uint64_t position, std::uint64_t length) {
    while (!failed_ && base_ + held_.size() < position + length) More();
    return failed_ ? nullptr : held_.data() + (position - base_);
  }
  // The position just past the NUL that ends the string at `position`, or
  // the pool's end when no NUL follows.
  std::uint64_t PastNul(std::uint64_t position) {
    std::uint64_t searched = position;
    for (;;) {
      const std::uint64_t end = base_ + held_.size();
      if (searched < end) {
        const void* nul = std::memchr(held_.data() + (searched - base_), '\0', end - searched);
        if (nul != nullptr) return base_ + std::uint64_t(static_cast<const char*>(nul) - held_.data()) + 1;
        searched = end;
      }
      if (end >= poolSize_ || failed_) return poolSize_;
      More();
    }
  }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  void More() {
    const std::uint64_t end = base_ + held_.size();
    const std::size_t want = std::size_t(std::min<std::uint64_t>(kBlock, poolSize_ - end));
    if (want == 0) {
      failed_ = true;
      return;
    }
    const std::size_t had = held_.size();
    held_.resize(had + want);
    const long got = reader_.ReadAt(poolOffset_ + end, held_.data() + had, want);
    // A file cut short meanwhile: the whole read decides what it holds.
    if (got != long(want)) failed_ = true;
  }
  platform::RegularFileReader& reader_;
  const std::uint64_t poolOffset_, poolSize_;
  std::string held_;
  std::uint64_t base_ = 0;  // the pool position of held_[0]
  bool failed_ = false;
};

}  // namespace

bool WordNetData::ParseInOrder(OpenFile& file) {
  platform::RegularFileReader& reader = file.reader;
  const std::uint64_t size = reader.Size();
  char header[kHeaderSize];
  if (size < kHeaderSize || reader.ReadAt(0, header, kHeaderSize) != long(kHeaderSize)) return false;
  if (std::memcmp(header, "MRWROGET", 8) != 0 || U32Of(header + 8) != 2) return false;
  const std::uint64_t titleOffset = U32Of(header + 12), titleLength = U32Of(header + 16);
  const std::uint64_t count = U32Of(header + 20), tableOffset = U32Of(header + 24);
  const std::uint64_t poolOffset = U32Of(header + 28), poolSize = U32Of(header + 32);
  if (tableOffset + kEntrySize * count > size || poolOffset + poolSize > size) return false;
  PoolWindow pool(reader, poolOffset, poolSize);
  std::string title;
  if (titleOffset + titleLength <= poolSize) {
    const char* at = pool.At(titleOffset, titleLength);
    if (at == nullptr) return false;
    title.assign(at, titleLength);
  }
  std::vector<Entry> entries;
  entries.reserve(count);
  std::string headwords;
  std::string table;
  constexpr std::uint64_t kEntriesPerRead = 4096;
  for (std::uint64_t first = 0; first < count; first += kEntriesPerRead) {
    const std::uint64_t n = std::min(kEntriesPerRead, count - first);
    table.resize(n * kEntrySize);
    if (reader.ReadAt(tableOffset + first * kEntrySize, table.data(), table.size()) != long(table.size())) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
      const char* at = table.data() + i * kEntrySize;
      Entry entry;
      const std::uint32_t headwordOffset = U32Of(at);
      entry.headwordLength = std::uint8_t(at[4]);
      entry.semCount = std::uint8_t(at[5]);
      entry.relatedCount = std::uint16_t(std::uint8_t(at[6]) | std::uint8_t(at[7]) << 8);
      entry.relatedOffset = U32Of(at + 8);
      // Out of order (or past the pool): the whole read sorts it out.
      if (std::uint64_t(headwordOffset) + entry.headwordLength > poolSize || !pool.From(headwordOffset)) return false;
      const char* headword = pool.At(headwordOffset, entry.headwordLength);
      if (headword == nullptr) return false;
      entry.headwordOffset = std::uint32_t(headwords.size());
      headwords.append(headword, entry.headwordLength);
      if (!pool.From(entry.relatedOffset)) return false;
      std::uint64_t position = entry.relatedOffset;
      for (unsigned r = 0; r < entry.relatedCount && position < poolSize; ++r) position = pool.PastNul(position);
      if (pool.failed()) return false;
      entry.relatedBytes = std::uint32_t(position > entry.relatedOffset ? position - entry.relatedOffset : 0);
      entries.push_back(entry);
    }
  }
  Keep(std::move(entries), std::move(headwords), poolOffset, poolSize, count, std::move(title));
  return true;
}

void WordNetData::Lookup(const std::string& word, std::vector<std::string>& sem,
                         std::vector<std::string>& them) const {
  if (!loaded_ || !IsLookupWord(word) || entryCount_ == 0) return;
  std::size_t lo = 0, hi = entryCount_;
  const Entry* found = nullptr;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const Entry& entry = entries_[mid];
    const int order =
        CompareBytes(headwords_.data() + entry.headwordOffset, entry.headwordLength, word.data(), word.size());
    if (order == 0) {
      found = &entry;
      break;
    }
    if (order < 0) lo = mid + 1;
    else hi = mid;
  }
  if (found == nullptr || found->relatedBytes == 0) return;
  // The worker's read buffer, kept: a load looks up tens of thousands of
  // words.
  thread_local std::string read;
  std::string_view list;
  if (file_ == nullptr) {
    list = std::string_view(bytes_).substr(poolOffset_ + found->relatedOffset, found->relatedBytes);
  } else {
    // A file cut short since it was checked answers what is left of it.
    read.resize(found->relatedBytes);
    long got = 0;
    {
      std::lock_guard<std::mutex> lock(file_->mutex);
      got = file_->reader.ReadAt(poolOffset_ + found->relatedOffset, read.data(), read.size());
    }
    read.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    list = read;
  }
  std::size_t position = 0;
  for (unsigned i = 0; i < found->relatedCount && position < list.size(); ++i) {
    const std::size_t nul = list.find('\0', position);
    const std::size_t end = nul == std::string_view::npos ? list.size() : nul;
    (i < found->semCount ? sem : them).emplace_back(list.substr(position, end - position));
    position = end + 1;
  }
}

std::string WordNetPath() {
  const std::string inRoot = JoinPath(JoinPath(StripTrailingSeparators(DataRoot()), "_roget"), "wordnet-1.dat");
  if (platform::Lstat(inRoot).kind != platform::FileKind::None) return inRoot;
  return JoinPath(JoinPath(ExeDirectory(), "_roget"), "wordnet-1.dat");
}

namespace {

// Built once, at the first call, and kept to the end of the process.
const WordNetData& LookupData() {
  static const WordNetData* const data = new WordNetData(WordNetPath());
  return *data;
}

}  // namespace

void WordNetLookup(const std::string& word, std::vector<std::string>& sem, std::vector<std::string>& them) {
  LookupData().Lookup(word, sem, them);
}

void PrepareWordNetLookup() { LookupData(); }
