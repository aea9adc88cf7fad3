#include "memory/word_ids.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace {

constexpr std::size_t kMostPoolBytes = ~std::uint32_t{0};

}  // namespace

WordIds::WordIds() : starts_{0} {}

std::uint32_t WordIds::HashOf(std::string_view word) {
  const std::size_t hash = std::hash<std::string_view>{}(word);
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

std::uint32_t WordIds::Slot(std::string_view word, std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t held = slots_[i];
    if (held == 0 || (hashes_[held - 1] == hash && Word(held - 1) == word)) return static_cast<std::uint32_t>(i);
  }
}

std::uint32_t WordIds::FindHashed(std::string_view word, std::uint32_t hash) const {
  if (slots_.empty()) return kAbsent;
  const std::uint32_t held = slots_[Slot(word, hash)];
  return held == 0 ? kAbsent : held - 1;
}

std::uint32_t WordIds::InternHashed(std::string_view word, std::uint32_t hash) {
  // At most half full, so a probe ends soon.
  if ((size() + 1) * 2 > slots_.size()) Rehash(std::max<std::size_t>(64, slots_.size() * 2));
  const std::uint32_t slot = Slot(word, hash);
  if (slots_[slot] != 0) return slots_[slot] - 1;
  const auto id = static_cast<std::uint32_t>(size());
  if (word.size() > kMostPoolBytes - pool_.size()) throw std::length_error("word pool past 4 GiB");
  pool_.append(word);
  starts_.push_back(static_cast<std::uint32_t>(pool_.size()));
  hashes_.push_back(hash);
  slots_[slot] = id + 1;
  return id;
}

void WordIds::Rehash(std::size_t slots) {
  slots_.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::uint32_t id = 0; id < hashes_.size(); ++id) {
    std::size_t i = hashes_[id] & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = id + 1;
  }
}

void WordIds::clear() { *this = WordIds(); }

WordCounts::WordCounts(const std::vector<std::string>& words) {
  for (const std::string& word : words) Add(word);
}

std::vector<std::string> WordCounts::Words() const {
  std::vector<std::string> words;
  words.reserve(distinct());
  for (std::uint32_t id = 0; id < distinct(); ++id) words.emplace_back(Word(id));
  return words;
}

void WordCounts::AddAll(const WordCounts& other) {
  // The other's hashes are taken as they are, and the slots of the words a
  // few ahead fetched while one is added: a load merges each batch's words
  // into those of the batches before, most of them found already.
  constexpr std::uint32_t kAhead = 8;
  const auto count = static_cast<std::uint32_t>(other.distinct());
  for (std::uint32_t id = 0; id < count; ++id) {
    if (id + kAhead < count) words_.PrefetchSlot(other.words_.HashOfId(id + kAhead));
    AddHashed(other.Word(id), other.words_.HashOfId(id), other.Count(id));
  }
}
