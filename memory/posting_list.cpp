#include "memory/posting_list.h"

#include <algorithm>
#include <cstring>

bool PostingList::operator==(const PostingList& other) const {
  return count_ == other.count_ && used_ == other.used_ &&
         (used_ == 0 || std::memcmp(bytes_.get(), other.bytes_.get(), used_) == 0);
}

void PostingList::Append(std::uint32_t number) {
  // Five bytes hold any 32-bit gap.
  if (room_ - used_ < 5) {
    const std::uint32_t room = std::max<std::uint32_t>(8, room_ * 2);
    auto bytes = std::make_unique_for_overwrite<std::uint8_t[]>(room);
    if (used_ > 0) std::memcpy(bytes.get(), bytes_.get(), used_);
    bytes_ = std::move(bytes);
    room_ = room;
  }
  std::uint32_t gap = number - last_;
  while (gap >= 0x80) {
    bytes_[used_++] = static_cast<std::uint8_t>(gap | 0x80);
    gap >>= 7;
  }
  bytes_[used_++] = static_cast<std::uint8_t>(gap);
  last_ = number;
  ++count_;
}

void PostingList::Shrink() {
  if (room_ == used_) return;
  std::unique_ptr<std::uint8_t[]> bytes;
  if (used_ > 0) {
    bytes = std::make_unique_for_overwrite<std::uint8_t[]>(used_);
    std::memcpy(bytes.get(), bytes_.get(), used_);
  }
  bytes_ = std::move(bytes);
  room_ = used_;
}
