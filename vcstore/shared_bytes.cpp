#include "vcstore/shared_bytes.h"

#include <cstring>
#include <memory>
#include <new>

SharedBytes::Block* SharedBytes::Make(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  void* memory = ::operator new(sizeof(Block) + bytes.size() + 1);
  Block* block = new (memory) Block;
  block->size = bytes.size();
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
