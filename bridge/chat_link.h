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
  // Connects to the resident of the port that the data root's record names
  // (support/resident_proof.h: nothing is sent to anything else) and
  // completes the handshake; false when none is reached there or it does not
  // answer as a WebSocket server. A port held by something else is said
  // once on standard error.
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
  bool toldUnproven_ = false;  // the connecting thread's alone
};
