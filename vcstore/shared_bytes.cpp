#include "vcstore/shared_bytes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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
    block->~Block();
    ::operator delete(block);
  }
}

char* SharedBytes::Filling::Room(std::size_t size, std::size_t kept) {
  if (block_ == nullptr || size > room_) {
    Block* grown = Allocate(size);
    if (block_ != nullptr) {
      std::memcpy(reinterpret_cast<char*>(grown + 1), reinterpret_cast<const char*>(block_ + 1), std::min(kept, room_));
    }
    Free();
    block_ = grown;
    room_ = size;
  }
  return reinterpret_cast<char*>(block_ + 1);
}

SharedBytes SharedBytes::Filling::Finish(std::size_t length) {
  if (length == 0 || block_ == nullptr) {
    Free();
    return SharedBytes();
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
  block_->~Block();
  ::operator delete(block_);
  block_ = nullptr;
  room_ = 0;
}
