// The chat state of one WebSocket connection and its outbound queue.
//
// The connection thread creates a ChatClient after the handshake and owns it
// until the connection has ended; channels refer to it while it is a member.
//
// Writes: every frame for the client goes through Push, called with
// ChatMutex held, so frames queue in the order the chat decided them. A
// sender thread of the client's own writes them to the socket outside every
// lock, so a peer that stops reading stalls only its own queue. A queue that
// passes kOutboundLimit bytes is not grown: the client is cut off (both
// directions shut down, which ends its frame loop) and later pushes are
// dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace platform {
class Socket;
}

// Bytes of frames waiting for one client before it counts as not reading.
inline constexpr std::size_t kOutboundLimit = 8u << 20;

class ChatClient {
 public:
  // Takes the next ChatClientCounter value; the caller holds ChatMutex. The
  // socket must outlive the client (the connection thread owns both).
  ChatClient(const platform::Socket& socket, bool loopback);
  // Sends what is queued (within the socket's send time-out), then stops
  // the sender thread. The caller does not hold ChatMutex.
  ~ChatClient();
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  // Constant after construction.
  const std::uint32_t id;
  const bool loopback;  // the peer lies in 127.0.0.0/8 or is ::1

  // Guarded by ChatMutex; filled by a join, emptied by leaving.
  std::string name;
  std::string channel;
  std::string clientKey;

  // Queues one encoded frame. Requires ChatMutex (the order of pushes is the
  // order of the chat's decisions). False when the client is cut off.
  bool Push(std::string frame);
  // Push of one text frame; the text is made valid UTF-8 first (ill-formed
  // bytes become U+FFFD).
  bool PushText(const std::string& text);
  // Whether an overflow cut the client off.
  bool CutOff();
  // Shuts the connection down both ways (an eviction): its own thread's
  // frame loop ends. Safe from any thread.
  void Disconnect();

 private:
  void SendLoop();

  const platform::Socket& socket_;

  std::mutex queueMutex_;  // taken under ChatMutex, never the other way round
  std::condition_variable queued_;
  std::deque<std::string> queue_;  // guarded by queueMutex_
  std::size_t queuedBytes_ = 0;    // guarded by queueMutex_
  bool cutOff_ = false;            // guarded by queueMutex_
  bool stopping_ = false;          // guarded by queueMutex_

  std::thread sender_;  // last: started once the members above exist
};

// The last id handed out (0 before the first client); guarded by ChatMutex.
extern std::uint32_t ChatClientCounter;
