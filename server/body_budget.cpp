#include "server/body_budget.h"

#include <utility>

namespace {

constexpr std::uint64_t kRequestBodyCapacity = 64ull << 20;
constexpr std::uint64_t kOutsideBodyCapacity = 16ull << 20;

}  // namespace

BodyBudget::BodyBudget(std::uint64_t capacity, std::uint64_t outsideCapacity)
    : capacity_(capacity), outsideCapacity_(outsideCapacity) {}

BodyBudget::Hold::Hold(Hold&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(other.bytes_), loopback_(other.loopback_) {}

BodyBudget::Hold& BodyBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = other.bytes_;
    loopback_ = other.loopback_;
  }
  return *this;
}

void BodyBudget::Hold::Release() {
  if (budget_ != nullptr) std::exchange(budget_, nullptr)->Give(bytes_, loopback_);
}

bool BodyBudget::Fits(std::uint64_t bytes, bool loopback) const {
  if (bytes > capacity_ - inUse_) return false;
  return loopback || bytes <= outsideCapacity_ - outsideInUse_;
}

bool BodyBudget::Reserve(std::uint64_t bytes, bool loopback, std::chrono::steady_clock::time_point deadline,
                         Hold& hold) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!Fits(bytes, loopback)) {
    // What could never fit is refused at once rather than after a wait.
    if (!loopback || bytes > capacity_) return false;
    if (!freed_.wait_until(lock, deadline, [&] { return Fits(bytes, loopback); })) return false;
  }
  inUse_ += bytes;
  if (!loopback) outsideInUse_ += bytes;
  lock.unlock();
  hold = Hold();
  hold.budget_ = this;
  hold.bytes_ = bytes;
  hold.loopback_ = loopback;
  return true;
}

bool BodyBudget::ReserveMore(std::uint64_t bytes, bool loopback, std::chrono::steady_clock::time_point deadline,
                             Hold& hold) {
  Hold more;
  if (!Reserve(bytes, loopback, deadline, more)) return false;
  if (hold.budget_ == nullptr) {
    hold = std::move(more);
    return true;
  }
  hold.bytes_ += std::exchange(more.bytes_, 0);
  more.budget_ = nullptr;
  return true;
}

void BodyBudget::Give(std::uint64_t bytes, bool loopback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inUse_ -= bytes;
    if (!loopback) outsideInUse_ -= bytes;
  }
  freed_.notify_all();
}

std::uint64_t BodyBudget::InUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

std::uint64_t BodyBudget::OutsideInUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outsideInUse_;
}

BodyBudget& RequestBodyBudget() {
  static BodyBudget budget(kRequestBodyCapacity, kOutsideBodyCapacity);
  return budget;
}
