// The bridge's connection to its resident: a WebSocket client on the
// loopback port that speaks the chat protocol as one bot (register-bot,
// join, dm, msg). Client frames are masked; server frames are cut by the
// resident's own frame reader. One thread connects, reads and closes; any
// thread sends. sendLock_ guards socket_ against a send during a
// (re)connect.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/net.h"
#include "server/ws_frame_reader.h"

class ChatLink {
 public:
  // Connects and completes the handshake; false when the resident does not
  // answer as a WebSocket server.
  bool Connect(std::uint16_t port);
  bool connected() const { return socket_.Valid(); }

  // One text message (masked frame); false when the send failed.
  bool SendText(const std::string& text);

  // The next complete text message; false when the connection ended.
  // Pings are answered here.
  bool NextMessage(std::string& message);

  void Close();

 private:
  platform::Socket socket_;
  WsFrameReader reader_{WsFrameReader::Reads::kServerFrames};
  std::mutex sendLock_;
};
