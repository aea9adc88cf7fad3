// The runtime's spinlocks: a plain 32-bit word (0 free, 1 held) inside a
// zero-filled record, taken by compare-and-swap from 0 to 1 in a busy loop
// and released by an atomic exchange with 0. They guard a few stores and
// loads only, so a waiter never spins long.
#pragma once

#include <atomic>
#include <cstdint>

class SpinGuard {
 public:
  explicit SpinGuard(std::uint32_t& word) : word_(word) {
    std::atomic_ref<std::uint32_t> lock(word_);
    for (;;) {
      std::uint32_t expected = 0;
      if (lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
      while (lock.load(std::memory_order_relaxed) != 0) {
      }
    }
  }
  ~SpinGuard() { std::atomic_ref<std::uint32_t>(word_).exchange(0, std::memory_order_release); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  std::uint32_t& word_;
};
