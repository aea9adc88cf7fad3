// Words held compactly: each distinct word's bytes once, in one pool,
// named by a dense id. WordIds interns; WordSequence also keeps the order
// the words came in (repeats included), as one id each.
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
  std::size_t size() const { return hashes_.size(); }
  void clear();

 private:
  std::uint32_t Slot(std::string_view word, std::uint32_t hash) const;
  void Rehash(std::size_t slots);

  std::string pool_;
  std::vector<std::uint64_t> starts_;  // id -> first byte in pool_; one more than ids
  std::vector<std::uint32_t> hashes_;  // id -> its hash
  std::vector<std::uint32_t> slots_;   // id + 1, 0 when free; a power of two long
};

// Words in the order they were seen, repeats included, each distinct word
// held once: what the thesaurus is handed. A load hands it millions of
// words, and a string per word made its queue the largest thing the
// process held.
class WordSequence {
 public:
  WordSequence() = default;
  explicit WordSequence(const std::vector<std::string>& words);
  // Empty, with room for so many words in order.
  explicit WordSequence(std::size_t room) { order_.reserve(room); }
  void Add(std::string_view word) { order_.push_back(words_.Intern(word)); }
  void AddHashed(std::string_view word, std::uint32_t hash) { order_.push_back(words_.InternHashed(word, hash)); }
  bool empty() const { return order_.empty(); }
  // Distinct words; their ids run from 0 to distinct() - 1.
  std::size_t distinct() const { return words_.size(); }
  std::string_view Word(std::uint32_t id) const { return words_.Word(id); }
  // The ids of the words as they came.
  const std::vector<std::uint32_t>& order() const { return order_; }
  // The words as they came.
  std::vector<std::string> Words() const;

 private:
  WordIds words_;
  std::vector<std::uint32_t> order_;
};
