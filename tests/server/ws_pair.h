// A WebSocket client record over a real loopback connection, made in the
// test process: the server end belongs to a ChatClient (as the connection
// thread would make it), the other end is read by the test. Lets tests
// reach the pushes without the chat protocol's join.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "platform/net.h"
#include "support/chat_mutex.h"
#include "test_server.h"
#include "ws_client.h"

namespace ws_test {

class JoinedPair {
 public:
  // channel empty: open but not joined. loopback false plays an outside
  // peer; eventStream a page of this machine following the event stream.
  explicit JoinedPair(const std::string& channel, bool loopback = true, bool eventStream = false) {
    platform::Socket listener = platform::BindListener(0, nullptr);
    platform::Listen(listener, nullptr);
    peer_ = platform::ConnectLoopback(platform::LocalPort(listener), 5000);
    server_ = platform::Accept(listener).socket;
    platform::SetSendTimeout(server_, 5000);
    std::lock_guard<std::mutex> lock(ChatMutex);
    client_ = std::make_unique<ChatClient>(server_, loopback, false, eventStream);
    if (channel.empty()) return;
    client_->channel = channel;
    GetOrCreateChannel(channel).members[client_->id] = client_.get();
  }
  ~JoinedPair() {
    {
      std::lock_guard<std::mutex> lock(ChatMutex);
      if (!client_->channel.empty()) ChannelMap[client_->channel].members.erase(client_->id);
    }
    platform::ShutdownBoth(server_);
    client_.reset();
  }
  ChatClient& client() { return *client_; }

  // The next frame's payload within timeoutMs, or "<none>". A frame that
  // must come gets a minute (a loaded machine); one that must not, a short
  // wait given by the caller.
  std::string NextPayload(int timeoutMs = 60000) {
    for (;;) {
      ws_test::Frame frame;
      if (ws_test::TakeServerFrame(buffer_, frame)) return frame.payload;
      char chunk[65536];
      long n = platform::ReceiveWithin(peer_, chunk, sizeof chunk, timeoutMs);
      if (n <= 0) return "<none>";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  platform::Socket peer_;
  platform::Socket server_;
  std::unique_ptr<ChatClient> client_;
  std::string buffer_;
};

}  // namespace ws_test
