// Words held compactly: each distinct word's bytes once, in one pool,
// named by a dense id. WordIds interns; WordCounts also counts how often
// each word was seen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Words kept once each: their bytes back to back in one pool, each named by
// a dense id (0, 1, ... in the order first interned) and found through an
// open-addressing table of ids. No allocation per word.
class WordIds {
 public:
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};
  WordIds();
  std::uint32_t Find(std::string_view word) const { return FindHashed(word, HashOf(word)); }
  // The word's id, interning it when new.
  std::uint32_t Intern(std::string_view word) { return InternHashed(word, HashOf(word)); }
  // The same with the word's hash as HashOf gives it.
  static std::uint32_t HashOf(std::string_view word);
  std::uint32_t FindHashed(std::string_view word, std::uint32_t hash) const;
  std::uint32_t InternHashed(std::string_view word, std::uint32_t hash);
  std::string_view Word(std::uint32_t id) const {
    return {pool_.data() + starts_[id], static_cast<std::size_t>(starts_[id + 1] - starts_[id])};
  }
  // The hash the word of the id was interned with (HashOf's).
  std::uint32_t HashOfId(std::uint32_t id) const { return hashes_[id]; }
  // Fetches ahead the slot a word of that hash is probed at first.
  void PrefetchSlot(std::uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  std::size_t size() const { return hashes_.size(); }
  void clear();

 private:
  std::uint32_t Slot(std::string_view word, std::uint32_t hash) const;
  void Rehash(std::size_t slots);

  // The pool is held under 4 GiB (a word that would take it past throws
  // std::length_error, as a string past its most does), so a word's start
  // takes 32 bits: the thesaurus names a hundred thousand words and more.
  std::string pool_;
  std::vector<std::uint32_t> starts_;  // id -> first byte in pool_; one more than ids
  std::vector<std::uint32_t> hashes_;  // id -> its hash
  std::vector<std::uint32_t> slots_;   // id + 1, 0 when free; a power of two long
};

// Words with how often each was seen: each distinct word held once, in the
// order first seen, with its count. What the thesaurus is handed: a load of
// a hundred thousand memos hands it millions of sightings of some twenty
// thousand words, and a sighting kept (and counted) one by one made that
// hand-over the largest cost of the open.
class WordCounts {
 public:
  WordCounts() = default;
  // Each word of the list seen once (repeats add up).
  explicit WordCounts(const std::vector<std::string>& words);
  // The word seen `times` more times.
  void Add(std::string_view word, std::uint64_t times = 1) { AddHashed(word, WordIds::HashOf(word), times); }
  // The same with the word's hash as WordIds::HashOf gives it.
  void AddHashed(std::string_view word, std::uint32_t hash, std::uint64_t times = 1) {
    const std::uint32_t id = words_.InternHashed(word, hash);
    if (id == counts_.size()) counts_.push_back(0);
    counts_[id] += times;
  }
  // Every word of the other with its count; the other's words new here
  // follow in the order it first saw them.
  void AddAll(const WordCounts& other);
  bool empty() const { return counts_.empty(); }
  // Distinct words; their ids run from 0 to distinct() - 1 in the order
  // the words were first seen.
  std::size_t distinct() const { return counts_.size(); }
  std::string_view Word(std::uint32_t id) const { return words_.Word(id); }
  std::uint64_t Count(std::uint32_t id) const { return counts_[id]; }
  void SetCount(std::uint32_t id, std::uint64_t count) { counts_[id] = count; }
  // The word's count; 0 when it was never seen.
  std::uint64_t CountOf(std::string_view word) const {
    const std::uint32_t id = words_.Find(word);
    return id == WordIds::kAbsent ? 0 : counts_[id];
  }
  // The distinct words in the order first seen.
  std::vector<std::string> Words() const;

 private:
  WordIds words_;
  std::vector<std::uint64_t> counts_;  // id -> sightings
};

// One hand-over of the keywords a run of indexed records carries: a record
// appended is a run of one hand-over; a load or a pick-up hands its words
// over batch by batch as they are filed, so the thesaurus learns them while
// later batches are still indexed.
struct KeywordHandOver {
  // The keywords first carried since the run's last hand-over, first
  // carried first, each with the records so far that carry it.
  WordCounts fresh;
  // More records carrying keywords of the run's earlier hand-overs: what
  // they added since (in the run's last hand-over; a word that gained
  // nothing, or is fresh in it, may stand with 0).
  WordCounts again;
  // Later hand-overs of the same run follow.
  bool more = false;
};
