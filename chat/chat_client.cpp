#include "chat/chat_client.h"

#include <algorithm>

#include "chat/ws_frame.h"
#include "platform/net.h"
#include "support/utf8.h"

std::uint32_t ChatClientCounter = 0;

ChatClient::ChatClient(const platform::Socket& socket, bool isLoopback)
    : id(++ChatClientCounter), loopback(isLoopback), socket_(socket), sender_([this] { SendLoop(); }) {}

ChatClient::~ChatClient() {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  sender_.join();
}

bool ChatClient::Push(std::string frame) {
  std::lock_guard<std::mutex> lock(queueMutex_);
  if (cutOff_ || stopping_) return false;
  if (queuedBytes_ + frame.size() > kOutboundLimit) {
    // Not reading: end the connection rather than hold its frames forever.
    cutOff_ = true;
    queue_.clear();
    queuedBytes_ = 0;
    platform::ShutdownBoth(socket_);
    return false;
  }
  queuedBytes_ += frame.size();
  queue_.push_back(std::move(frame));
  queued_.notify_one();
  return true;
}

bool ChatClient::PushText(const std::string& text) { return Push(EncodeWsFrame(kWsText, ToValidUtf8(text))); }

bool ChatClient::CutOff() {
  std::lock_guard<std::mutex> lock(queueMutex_);
  return cutOff_;
}

void ChatClient::Disconnect() { platform::ShutdownBoth(socket_); }

void ChatClient::SendLoop() {
  std::unique_lock<std::mutex> lock(queueMutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    // Take everything queued and write it in one go, outside the lock.
    std::string batch;
    while (!queue_.empty()) {
      batch += queue_.front();
      queue_.pop_front();
    }
    lock.unlock();
    bool sent = platform::SendAll(socket_, batch);
    lock.lock();
    queuedBytes_ -= std::min(queuedBytes_, batch.size());
    if (!sent && !cutOff_) {
      // A send that failed or timed out may have left half a frame on the
      // wire: nothing sent after it could be read as frames any more. The
      // connection ends; its reader notices.
      cutOff_ = true;
      queue_.clear();
      queuedBytes_ = 0;
      platform::ShutdownBoth(socket_);
    }
  }
}
