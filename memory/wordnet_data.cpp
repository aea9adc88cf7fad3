#include "memory/wordnet_data.h"

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/safe_open.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

constexpr std::size_t kHeaderSize = 40;
constexpr std::size_t kEntrySize = 12;

std::uint32_t U32At(const std::string& bytes, std::uint64_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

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

WordNetData::WordNetData(const std::string& path) {
  // A FIFO or device at the path must not hold the worker that looks up.
  if (path.empty() || platform::ReadRegularFile(path, bytes_) != platform::RegularRead::Ok) return;
  Parse();
}

WordNetData WordNetData::FromBytes(std::string bytes) {
  WordNetData data;
  data.bytes_ = std::move(bytes);
  data.Parse();
  return data;
}

void WordNetData::Parse() {
  const std::uint64_t size = bytes_.size();
  if (size < kHeaderSize || bytes_.compare(0, 8, "MRWROGET") != 0 || U32At(bytes_, 8) != 2) return;
  const std::uint64_t titleOffset = U32At(bytes_, 12), titleLength = U32At(bytes_, 16);
  const std::uint64_t count = U32At(bytes_, 20), tableOffset = U32At(bytes_, 24);
  const std::uint64_t poolOffset = U32At(bytes_, 28), poolSize = U32At(bytes_, 32);
  if (tableOffset + kEntrySize * count > size || poolOffset + poolSize > size) return;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t at = tableOffset + kEntrySize * i;
    Entry entry;
    entry.headwordOffset = U32At(bytes_, at);
    entry.headwordLength = std::uint8_t(bytes_[at + 4]);
    entry.semCount = std::uint8_t(bytes_[at + 5]);
    entry.relatedCount = std::uint16_t(std::uint8_t(bytes_[at + 6]) | std::uint8_t(bytes_[at + 7]) << 8);
    entry.relatedOffset = U32At(bytes_, at + 8);
    if (std::uint64_t(entry.headwordOffset) + entry.headwordLength > poolSize) return;
    entries.push_back(entry);
  }
  entries_ = std::move(entries);
  poolOffset_ = poolOffset;
  poolSize_ = std::uint32_t(poolSize);
  entryCount_ = std::uint32_t(count);
  if (titleOffset + titleLength <= poolSize) title_ = bytes_.substr(poolOffset + titleOffset, titleLength);
  loaded_ = true;
}

void WordNetData::Lookup(const std::string& word, std::vector<std::string>& sem,
                         std::vector<std::string>& them) const {
  if (!loaded_ || !IsLookupWord(word) || entryCount_ == 0) return;
  const char* pool = bytes_.data() + poolOffset_;
  std::size_t lo = 0, hi = entryCount_;
  const Entry* found = nullptr;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const Entry& entry = entries_[mid];
    const int order = CompareBytes(pool + entry.headwordOffset, entry.headwordLength, word.data(), word.size());
    if (order == 0) {
      found = &entry;
      break;
    }
    if (order < 0) lo = mid + 1;
    else hi = mid;
  }
  if (found == nullptr) return;
  std::uint64_t position = found->relatedOffset;
  for (unsigned i = 0; i < found->relatedCount && position < poolSize_; ++i) {
    const char* start = pool + position;
    const void* nul = std::memchr(start, '\0', poolSize_ - position);
    const std::uint64_t length = nul ? std::uint64_t(static_cast<const char*>(nul) - start) : poolSize_ - position;
    (i < found->semCount ? sem : them).emplace_back(start, length);
    position += length + (nul ? 1 : 0);
  }
}

std::string WordNetPath() {
  const std::string inRoot = JoinPath(JoinPath(StripTrailingSeparators(DataRoot()), "_roget"), "wordnet-1.dat");
  if (platform::Lstat(inRoot).kind != platform::FileKind::None) return inRoot;
  return JoinPath(JoinPath(ExeDirectory(), "_roget"), "wordnet-1.dat");
}

void WordNetLookup(const std::string& word, std::vector<std::string>& sem, std::vector<std::string>& them) {
  // Built once, at the first lookup, and kept to the end of the process.
  static const WordNetData* const data = new WordNetData(WordNetPath());
  data->Lookup(word, sem, them);
}
