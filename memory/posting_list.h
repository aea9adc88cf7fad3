// The numbers of the records that carry one keyword, ascending (a record
// that lists a keyword twice is in it twice), held as the gaps between
// them in 7-bit groups: a hundred thousand memos of prose carry some
// 1.7 million keyword sightings, whose gaps take about a third of the
// bytes of 32-bit numbers, and the room a list grows into shrinks with
// them. A list of at most eight bytes (most keywords of prose are rare)
// lies in the list object itself, where a block of its own would take a
// heap chunk of 32 bytes.
//
// Not thread-safe: the owner's lock guards it like any member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <cstring>
#include <utility>
#include <vector>

class PostingList {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint32_t*;
    using reference = const std::uint32_t&;

    Iterator() = default;
    Iterator(const std::uint8_t* at, const std::uint8_t* end) : at_(at), next_(at), end_(end) { Decode(); }
    const std::uint32_t& operator*() const { return value_; }
    Iterator& operator++() {
      at_ = next_;
      Decode();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return at_ == other.at_; }

   private:
    void Decode() {
      if (next_ == end_) return;
      std::uint32_t gap = 0;
      for (unsigned shift = 0;; shift += 7) {
        const std::uint8_t byte = *next_++;
        gap |= static_cast<std::uint32_t>(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) break;
      }
      value_ += gap;
    }

    const std::uint8_t* at_ = nullptr;    // the current number's first byte
    const std::uint8_t* next_ = nullptr;  // the next number's
    const std::uint8_t* end_ = nullptr;
    std::uint32_t value_ = 0;
  };

  PostingList() = default;
  PostingList(PostingList&& other) noexcept { Take(other); }
  PostingList& operator=(PostingList&& other) noexcept {
    if (this != &other) {
      Free();
      Take(other);
    }
    return *this;
  }
  ~PostingList() { Free(); }

  // Numbers held.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Iterator begin() const { return {data(), data() + used_}; }
  Iterator end() const { return {data() + used_, data() + used_}; }
  // The numbers, decoded.
  std::vector<std::uint32_t> Numbers() const { return {begin(), end()}; }
  bool operator==(const PostingList& other) const;

  // Appends a number no less than the last one held.
  void Append(std::uint32_t number);
  // Gives back the room beyond the bytes held.
  void Shrink();
  void clear() { *this = PostingList(); }

 private:
  static constexpr std::uint32_t kInline = sizeof(std::uint8_t*);

  bool onHeap() const { return room_ > kInline; }
  const std::uint8_t* data() const { return onHeap() ? heap_ : inline_; }
  std::uint8_t* data() { return onHeap() ? heap_ : inline_; }
  // Moves the bytes to a block of `room` (more than kInline) bytes.
  void MoveToHeap(std::uint32_t room);
  void Free() {
    if (onHeap()) delete[] heap_;
  }
  void Take(PostingList& other) {
    std::memcpy(inline_, other.inline_, kInline);  // the bytes, or the block's address
    used_ = std::exchange(other.used_, 0);
    room_ = std::exchange(other.room_, 0);
    count_ = std::exchange(other.count_, 0);
    last_ = std::exchange(other.last_, 0);
  }

  union {
    std::uint8_t inline_[kInline] = {};  // room_ kInline or less
    std::uint8_t* heap_;                 // else
  };
  std::uint32_t used_ = 0;
  std::uint32_t room_ = 0;  // of the block on the heap; kInline or less: none
  std::uint32_t count_ = 0;
  std::uint32_t last_ = 0;
};
