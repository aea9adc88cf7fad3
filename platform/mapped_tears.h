// A file mapped into memory can be cut short in place by another program.
// Touching a page past its new end then raises SIGBUS, which would end the
// whole process. A guarded range turns that into a tear: the page is
// replaced by zeros, the range counts the tear, and its owner, who reads
// the count, takes the file in again instead of trusting what it read. A
// fault outside every guarded range ends the process as it always did.
#pragma once

#include <cstddef>

namespace platform {

// One guarded range, for as long as it lives. Moved, not copied. Ranges
// are few (one per mapped file); when the table of them is full a range
// goes unguarded, as every mapping was before.
class TearGuard {
 public:
  TearGuard() = default;
  TearGuard(const char* start, std::size_t length);
  ~TearGuard() { Forget(); }
  TearGuard(TearGuard&& other) noexcept : slot_(other.slot_) { other.slot_ = -1; }
  TearGuard& operator=(TearGuard&& other) noexcept;
  TearGuard(const TearGuard&) = delete;
  TearGuard& operator=(const TearGuard&) = delete;

  // Whether a page of the range was found gone and replaced by zeros.
  bool Torn() const;

 private:
  void Forget();
  int slot_ = -1;
};

}  // namespace platform
