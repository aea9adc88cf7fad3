// Interim "HTTP/1.1 102 Processing" answers for lines that wait or run long,
// sent by one thread for every such connection instead of a thread of its
// own per request: a line that answers at once never starts or joins a
// thread, and its answer waits for nothing. The same thread watches each
// connection for its caller leaving (Ctrl-C, a killed client, a closed
// connection) and raises the beat's flag within a tenth of a second, so
// the line can end what it started instead of running on for nobody.
#pragma once

#include <atomic>
#include <memory>

namespace platform {
class Socket;
}

// While an InterimBeat lives, its socket hears the interim answer every
// interval (the first one interval after construction). The destructor
// returns only when no interim answer is being written on the socket and
// none will be, so the real answer that follows never interleaves with one.
// Does nothing without a socket. The socket must outlive the beat.
class InterimBeat {
 public:
  explicit InterimBeat(const platform::Socket* socket);
  ~InterimBeat();
  InterimBeat(const InterimBeat&) = delete;
  InterimBeat& operator=(const InterimBeat&) = delete;

  // Raised once the caller has closed the connection or it broke (a failed
  // interim write included); never lowered. A caller that only shuts its
  // sending side counts as gone too: the client that asks for the beat
  // keeps both sides open until its answer came. Null without a socket.
  // Lives as long as the beat.
  const std::atomic<bool>* CallerGone() const;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};
