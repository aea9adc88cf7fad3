// File contents that several holders share without a copy: a file's working
// copy and the version record made from it hold one buffer, as do the
// records a load builds from one read. A value is never changed in place;
// assigning replaces the whole. Copies share the buffer, and the count is
// atomic, so a copy may be read on any thread while the holder moves on.
//
// A value is one pointer: the count lives beside the text in one block (a
// store holds one or more of these per file, so the size of the handle and
// of its block are paid 100,000 times in a large tree).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

class SharedBytes {
 public:
  SharedBytes() = default;
  // Implicit: every place that made a std::string of contents keeps doing so.
  SharedBytes(std::string bytes) { Adopt(std::move(bytes)); }
  SharedBytes(const char* text) : SharedBytes(std::string(text)) {}
  SharedBytes(const SharedBytes& other) noexcept : held_(other.held_) {
    if (held_ != nullptr) held_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBytes(SharedBytes&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
  SharedBytes& operator=(const SharedBytes& other) noexcept {
    SharedBytes copy(other);
    std::swap(held_, copy.held_);
    return *this;
  }
  SharedBytes& operator=(SharedBytes&& other) noexcept {
    SharedBytes taken(std::move(other));
    std::swap(held_, taken.held_);
    return *this;
  }
  ~SharedBytes() { Drop(); }

  SharedBytes& operator=(std::string bytes) {
    Drop();
    Adopt(std::move(bytes));
    return *this;
  }
  SharedBytes& operator=(const char* text) { return *this = std::string(text); }

  const std::string& str() const { return held_ ? held_->text : Empty(); }
  operator const std::string&() const { return str(); }

  std::size_t size() const { return held_ ? held_->text.size() : 0; }
  bool empty() const { return size() == 0; }
  void clear() { Drop(); }
  const char* data() const { return str().data(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  // True when the two hold one buffer (no byte comparison needed).
  bool SharesWith(const SharedBytes& other) const { return held_ == other.held_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.SharesWith(b) || a.str() == b.str(); }
  friend bool operator==(const SharedBytes& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedBytes& a, const char* b) { return a.str() == b; }

 private:
  struct Block {
    explicit Block(std::string bytes) : text(std::move(bytes)) {}
    const std::string text;
    std::atomic<std::uint32_t> refs{1};
  };

  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  void Adopt(std::string bytes) {
    if (!bytes.empty()) held_ = new Block(std::move(bytes));
  }
  void Drop() noexcept {
    Block* block = std::exchange(held_, nullptr);
    // The last holder frees the block; acquire makes every holder's reads
    // happen before the free.
    if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block;
  }

  Block* held_ = nullptr;  // null for no bytes
};
