// One thread watches every connection whose request is being answered for
// its caller leaving (Ctrl-C, a killed client, a closed connection) and
// raises the request's line token (support/line_cancel.h) within a tenth
// of a second, so the line ends what it started instead of running on for
// nobody. For a request that asks for them it also sends interim
// "HTTP/1.1 102 Processing" answers while the line waits or runs long. No
// request starts or joins a thread of its own for this.
#pragma once

#include <memory>

namespace platform {
class Socket;
}

#include "support/line_cancel.h"

// While an InterimBeat lives, its socket is watched and the token raised
// once the caller has closed the connection or it broke (a failed interim
// write included). A caller that only shuts its sending side counts as
// gone too: the clients of these doors keep both sides open until their
// answer came. With `interim`, the socket hears the interim answer every
// interval (the first one interval after construction). The destructor
// returns only when no interim answer is being written on the socket and
// none will be, so the real answer that follows never interleaves with one.
// Does nothing without a socket. The socket must outlive the beat.
class InterimBeat {
 public:
  InterimBeat(const platform::Socket* socket, const CancelToken& token, bool interim);
  ~InterimBeat();
  InterimBeat(const InterimBeat&) = delete;
  InterimBeat& operator=(const InterimBeat&) = delete;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};
