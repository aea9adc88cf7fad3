// The one thread that writes the frames of every WebSocket client.
//
// Each connection's ChatClient opens an outbound queue here. Frames join it
// in the order the chat decides them (the callers hold ChatMutex); the
// sender thread writes them outside every lock, with sends that never
// wait: a socket that takes no more is set aside until it is writable again
// and the thread goes on with the others. So a peer that stops reading holds
// up only its own queue, and a connection costs the resident its reader
// thread alone. Only this thread writes a client's frames, in order, so they
// never interleave nor break off mid-frame, unless the client is cut off.
//
// Cut off: a queue that would pass kOutboundLimit bytes, a send that fails,
// or pending bytes that make no progress for kSendStallMs end the client:
// its socket is shut down both ways (which ends its reader's frame loop)
// and what was queued is dropped.
//
// Lock: mutex_ guards every queue and the thread's lists. Queue takes it
// under ChatMutex, so it is never held across a send or a wait, and nothing
// takes ChatMutex (or any other lock) while holding it.
//
// Ownership: the sender and its thread are made on first use and last as
// long as the process, like the server's other threads. An outbound queue is
// shared by its ChatClient and the thread; its socket belongs to the
// connection, which closes it only after Close has returned.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/chat_line.h"
#include "platform/write_waiter.h"

// Bytes of frames waiting for one client before it counts as not reading.
inline constexpr std::size_t kOutboundLimit = 8u << 20;
// How long pending bytes may sit in a full socket before the client counts
// as gone: as long as a blocking send of the HTTP door may take.
inline constexpr int kSendStallMs = 5000;

class WsSender {
 public:
  class Outbound;  // one client's queue

  // The process's sender; its thread starts with the first call.
  static WsSender& Get();

  // A queue for the socket, which must stay open until Close returns.
  std::shared_ptr<Outbound> Open(const platform::Socket& socket);
  // Queues one encoded frame; never waits on a socket. False when the client
  // is cut off (now or before) or its queue is closed.
  // A frame shared by many clients (a broadcast) is held once by all their
  // queues.
  bool Queue(const std::shared_ptr<Outbound>& outbound, ChatLine frame);
  bool IsCutOff(const Outbound& outbound);
  // Takes no more frames, waits until what is queued has gone out (at most
  // kSendStallMs, then the client is cut off) and the thread has let go of
  // the socket. Not to be called with ChatMutex held.
  void Close(Outbound& outbound);

 private:
  using Clock = std::chrono::steady_clock;

  WsSender();
  void Run();
  // The rest require mutex_.
  void CutOffLocked(Outbound& outbound);
  // Cuts off the set-aside clients whose time ran out; the milliseconds to
  // the next such deadline, or -1.
  int ExpireStalls(Clock::time_point now);

  std::mutex mutex_;
  std::condition_variable settled_;  // a closing queue went empty or was cut off
  std::vector<std::shared_ptr<Outbound>> ready_;    // guarded by mutex_: frames to send
  std::vector<std::shared_ptr<Outbound>> waiting_;  // guarded by mutex_: sockets full
  bool sleeping_ = false;  // guarded by mutex_: the thread is in, or going into, a wait
  bool woken_ = false;     // guarded by mutex_: a wake-up is pending for that wait
  int closers_ = 0;        // guarded by mutex_: threads in Close
  platform::WriteWaiter waiter_;  // thread-safe; one wait at a time (the thread's)
};
