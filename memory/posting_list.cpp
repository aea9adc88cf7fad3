#include "memory/posting_list.h"

#include <algorithm>

bool PostingList::operator==(const PostingList& other) const {
  return count_ == other.count_ && used_ == other.used_ && (used_ == 0 || std::memcmp(data(), other.data(), used_) == 0);
}

void PostingList::MoveToHeap(std::uint32_t room) {
  auto* bytes = new std::uint8_t[room];
  if (used_ > 0) std::memcpy(bytes, data(), used_);
  Free();
  heap_ = bytes;
  room_ = room;
}

void PostingList::Append(std::uint32_t number) {
  std::uint32_t gap = number - last_;
  std::uint32_t width = 1;
  for (std::uint32_t rest = gap >> 7; rest != 0; rest >>= 7) ++width;
  const std::uint32_t room = onHeap() ? room_ : kInline;
  if (room - used_ < width) MoveToHeap(std::max<std::uint32_t>(2 * kInline, room * 2));
  std::uint8_t* bytes = data();
  while (gap >= 0x80) {
    bytes[used_++] = static_cast<std::uint8_t>(gap | 0x80);
    gap >>= 7;
  }
  bytes[used_++] = static_cast<std::uint8_t>(gap);
  last_ = number;
  ++count_;
}

void PostingList::Shrink() {
  // A list on the heap holds more than kInline bytes: it went there only
  // once they did not fit in the object.
  if (onHeap() && room_ != used_) MoveToHeap(used_);
}
