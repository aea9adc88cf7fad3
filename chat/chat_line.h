// A line queued for long-poll readers. Its text is fixed once made and
// shared by every queue it is in: a line said to a channel with N long-poll
// names is one allocation, and each of the N queues holds an 8-byte handle
// to it instead of its own copy. The text goes when the last handle does.
//
// Handles are copied and dropped under ChatMutex for the most part, but a
// poll's handed lines end on its own thread or the hand-over's, so the count
// is atomic. A default handle is the empty text.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>

class ChatLine {
 public:
  ChatLine() = default;
  ChatLine(std::string text) : shared_(new Shared{{1}, std::move(text)}) {}
  ChatLine(const char* text) : ChatLine(std::string(text)) {}
  ChatLine(const ChatLine& other) noexcept : shared_(other.shared_) {
    if (shared_) shared_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  ChatLine(ChatLine&& other) noexcept : shared_(std::exchange(other.shared_, nullptr)) {}
  ChatLine& operator=(ChatLine other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ChatLine() {
    if (shared_ && shared_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared_;
  }

  const std::string& str() const { return shared_ ? shared_->text : Empty(); }
  operator const std::string&() const { return str(); }
  std::size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }

  friend bool operator==(const ChatLine& a, const ChatLine& b) { return a.shared_ == b.shared_ || a.str() == b.str(); }
  friend bool operator==(const ChatLine& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const ChatLine& a, const char* b) { return a.str() == b; }

 private:
  struct Shared {
    std::atomic<std::size_t> refs;
    const std::string text;
  };
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  Shared* shared_ = nullptr;
};
