// Interim "HTTP/1.1 102 Processing" answers for lines that wait or run long,
// sent by one thread for every such connection instead of a thread of its
// own per request: a line that answers at once never starts or joins a
// thread, and its answer waits for nothing.
#pragma once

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

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};
