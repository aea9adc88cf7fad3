#include "vcstore/shared_bytes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/memory.h"

// A slab's head sits at its start, which lies on kSlabBytes: a value's slab
// is its address with the low bits cleared. The values follow the head.
struct SharedBytes::Slab {
  std::atomic<std::uint32_t> refs{1};  // the filling's, and one per value carved
  std::size_t used = 0;                // bytes carved, the head's included; the filling's alone
  platform::MappedRegion region;       // read by the last holder only
};

namespace {

constexpr std::size_t kCarveAlign = 16;
constexpr std::size_t RoundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

std::atomic<std::size_t> liveSlabs{0};
std::atomic<std::size_t> mappedSlabBytes{0};

}  // namespace

SharedBytes::SlabCounts SharedBytes::Slabs() {
  return SlabCounts{liveSlabs.load(std::memory_order_relaxed), mappedSlabBytes.load(std::memory_order_relaxed)};
}

void SharedBytes::ReleaseSlab(Slab* slab) noexcept {
  // Acquire: every holder's reads, and the filling's last write of the
  // region, happen before the unmap.
  if (slab->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  platform::MappedRegion region = std::move(slab->region);
  slab->~Slab();
  mappedSlabBytes.fetch_sub(region.bytes, std::memory_order_relaxed);
  liveSlabs.fetch_sub(1, std::memory_order_relaxed);
  platform::UnmapRegion(region);
}

SharedBytes::Block* SharedBytes::Allocate(std::size_t size) {
  void* memory = ::operator new(sizeof(Block) + size + 1);
  Block* block = new (memory) Block;
  block->size = size;
  return block;
}

SharedBytes::Block* SharedBytes::Make(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  Block* block = Allocate(bytes.size());
  char* copy = reinterpret_cast<char*>(block + 1);
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  return block;
}

SharedBytes::Block* SharedBytes::Take(std::string&& bytes) {
  if (bytes.size() < kTakenFrom) return Make(bytes);
  void* memory = ::operator new(sizeof(Block) + sizeof(std::string));
  Block* block = new (memory) Block;
  block->taken = true;
  block->size = bytes.size();
  new (block->string()) std::string(std::move(bytes));
  return block;
}

void SharedBytes::Drop() noexcept {
  Block* block = std::exchange(held_, nullptr);
  // The last holder frees the block; acquire makes every holder's reads
  // happen before the free.
  if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    if (block->taken) std::destroy_at(block->string());
    const bool inSlab = block->inSlab;
    block->~Block();
    if (inSlab) {
      ReleaseSlab(reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(block) & ~(kSlabBytes - 1)));
    } else {
      ::operator delete(block);
    }
  }
}

char* SharedBytes::Filling::SlabRoom(std::size_t size, std::size_t kept) {
  const std::size_t need = sizeof(Block) + size + 1;
  if (slab_ != nullptr && slab_->used + need <= slab_->region.bytes) {
    // The value being filled lies at the end of what was carved: it grows
    // where it is.
    if (block_ == nullptr) {
      block_ = new (slab_->region.start + slab_->used) Block;
      block_->inSlab = true;
    }
    room_ = size;
    return reinterpret_cast<char*>(block_ + 1);
  }
  // Slabs grow with what the filling read, so the huge page a small load
  // leaves partly used is small beside what it read.
  const std::size_t bytes = std::clamp(RoundUp(read_, platform::kHugePageBytes), platform::kHugePageBytes, kSlabBytes);
  platform::MappedRegion region = platform::MapHugeRegion(bytes, kSlabBytes);
  if (region.start == nullptr) {
    inSlabs_ = false;
    return nullptr;
  }
  liveSlabs.fetch_add(1, std::memory_order_relaxed);
  mappedSlabBytes.fetch_add(region.bytes, std::memory_order_relaxed);
  Slab* next = new (region.start) Slab;
  next->used = RoundUp(sizeof(Slab), kCarveAlign);
  next->region = std::move(region);
  Block* moved = new (next->region.start + next->used) Block;
  moved->inSlab = true;
  if (block_ != nullptr) {
    std::memcpy(reinterpret_cast<char*>(moved + 1), reinterpret_cast<const char*>(block_ + 1), std::min(kept, room_));
  }
  Free();
  LeaveSlab();
  slab_ = next;
  block_ = moved;
  room_ = size;
  return reinterpret_cast<char*>(block_ + 1);
}

void SharedBytes::Filling::LeaveSlab() noexcept {
  if (slab_ == nullptr) return;
  mappedSlabBytes.fetch_sub(platform::ReturnRegionTail(slab_->region, slab_->used), std::memory_order_relaxed);
  ReleaseSlab(std::exchange(slab_, nullptr));
}

char* SharedBytes::Filling::Room(std::size_t size, std::size_t kept) {
  if (block_ != nullptr && size <= room_) return reinterpret_cast<char*>(block_ + 1);
  if (inSlabs_ && read_ >= heapBeforeSlabs_ && (block_ == nullptr || block_->inSlab) &&
      sizeof(Block) + size + 1 <= kLargestInSlab) {
    if (char* room = SlabRoom(size, kept)) return room;
  }
  Block* grown = Allocate(size);
  if (block_ != nullptr) {
    std::memcpy(reinterpret_cast<char*>(grown + 1), reinterpret_cast<const char*>(block_ + 1), std::min(kept, room_));
  }
  Free();
  block_ = grown;
  room_ = size;
  return reinterpret_cast<char*>(block_ + 1);
}

SharedBytes SharedBytes::Filling::Finish(std::size_t length) {
  if (length == 0 || block_ == nullptr) {
    Free();
    return SharedBytes();
  }
  read_ += length;
  if (block_->inSlab) {
    Block* block = std::exchange(block_, nullptr);
    room_ = 0;
    block->size = length;
    reinterpret_cast<char*>(block + 1)[length] = '\0';
    slab_->used += RoundUp(sizeof(Block) + length + 1, kCarveAlign);
    slab_->refs.fetch_add(1, std::memory_order_relaxed);
    return SharedBytes(block);
  }
  if (room_ - length > length / 8 + 4096) {
    SharedBytes fitted(std::string_view(reinterpret_cast<const char*>(block_ + 1), length));
    Free();
    return fitted;
  }
  Block* block = std::exchange(block_, nullptr);
  room_ = 0;
  block->size = length;
  reinterpret_cast<char*>(block + 1)[length] = '\0';
  return SharedBytes(block);
}

void SharedBytes::Filling::Free() noexcept {
  if (block_ == nullptr) return;
  // A value unfinished in a slab took nothing from it.
  const bool inSlab = block_->inSlab;
  block_->~Block();
  if (!inSlab) ::operator delete(block_);
  block_ = nullptr;
  room_ = 0;
}
