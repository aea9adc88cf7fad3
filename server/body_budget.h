// The ceiling on the bytes that request bodies hold across all connections
// at once. A connection reserves a body's announced length before it reads
// a byte of it and gives the reservation back once the request is done, so
// however many peers send bodies together, the resident never holds more
// than the ceiling for them. Peers outside loopback may take only part of
// it, so they can never keep the local user's requests waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class BodyBudget {
 public:
  // capacity bytes in all; outsideCapacity of them at most for peers
  // outside loopback.
  BodyBudget(std::uint64_t capacity, std::uint64_t outsideCapacity);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // A reservation, given back when it dies (or is reassigned). Must not
  // outlive its budget.
  class Hold {
   public:
    Hold() = default;
    ~Hold() { Release(); }
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    friend class BodyBudget;
    void Release();
    BodyBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0;
    bool loopback_ = false;
  };

  // Reserves bytes. A loopback peer waits until the deadline for room; a
  // peer outside loopback does not wait. False, with hold untouched, when
  // there is no room (or the request alone exceeds what its class may hold).
  bool Reserve(std::uint64_t bytes, bool loopback, std::chrono::steady_clock::time_point deadline, Hold& hold);

  // As Reserve, adding the bytes to what hold has (empty, or held of this
  // budget by a peer of the same class): a body in chunks, whose length is
  // known only chunk by chunk. False, with hold keeping what it had, when
  // there is no room.
  bool ReserveMore(std::uint64_t bytes, bool loopback, std::chrono::steady_clock::time_point deadline, Hold& hold);

  // Bytes reserved right now, by every peer and by outside peers.
  std::uint64_t InUse() const;
  std::uint64_t OutsideInUse() const;

 private:
  void Give(std::uint64_t bytes, bool loopback);
  bool Fits(std::uint64_t bytes, bool loopback) const;  // requires mutex_

  // Constant after construction.
  const std::uint64_t capacity_;
  const std::uint64_t outsideCapacity_;

  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t inUse_ = 0;         // guarded by mutex_
  std::uint64_t outsideInUse_ = 0;  // guarded by mutex_
};

// The budget of the resident's request bodies: 64 MiB, of which peers
// outside loopback may hold 16 MiB.
BodyBudget& RequestBodyBudget();
