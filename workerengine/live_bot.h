// The live-bot interface of the worker engine: an outside agent that takes a
// prompt and streams its answer back through a callback, on any thread,
// possibly before Submit has returned.
//
// Ownership: a LiveBot is counted. Whoever makes one holds the first count;
// a marrownode's seat, a task waiting on a session and the thread that
// releases a session each hold one more, so a bot that leaves while a
// prompt or a release is in flight is destroyed only after the last of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace mrw {

// kind 1: text (the prompt, or one chunk of the answer); kind 6: the answer
// ended with an error. Other kinds carry nothing the engine reads.
struct Packet {
  std::uint32_t kind;
  const char* text;  // NUL-terminated, or null
};

inline constexpr std::uint32_t kPacketText = 1;
inline constexpr std::uint32_t kPacketError = 6;

}  // namespace mrw

// (session id, packet or null, last)
using LiveBotStream = std::function<void(std::uint64_t session, const mrw::Packet* packet, bool last)>;

class LiveBot {
 public:
  LiveBot() = default;
  LiveBot(const LiveBot&) = delete;
  LiveBot& operator=(const LiveBot&) = delete;

  // Starts a session and returns at once: its id, never 0 nor one given
  // before; 0 refuses the prompt. The request and the callback live only
  // for this call: a bot that answers later keeps copies.
  virtual std::uint64_t Submit(const char* sessionName, const char* second, const mrw::Packet& request,
                               LiveBotStream stream) = 0;
  // No callback for the session is expected afterwards.
  virtual void Release(std::uint64_t session) = 0;

  void Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the bot with its last count.
  void Drop() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~LiveBot() = default;

 private:
  std::atomic<int> refs_{1};
};
