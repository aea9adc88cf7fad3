// A bare WebSocket client over a raw loopback socket, for tests that must
// send what a library would not (unmasked frames, a frame inside the
// handshake's packet, split fragments, oversized lengths).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "chat/ws_client_frame.h"
#include "chat/ws_frame.h"
#include "platform/net.h"
#include "test_server.h"

namespace ws_test {

inline const char* kSampleKey = "dGhlIHNhbXBsZSBub25jZQ==";  // the protocol's own example

inline std::string HandshakeRequest(const std::string& extraHeaders = "", const std::string& path = "/chat") {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: " +
         std::string(kSampleKey) + "\r\nSec-WebSocket-Version: 13\r\n" + extraHeaders + "\r\n";
}

// A client frame; masked with a fixed key unless mask is false.
inline std::string ClientFrame(std::uint8_t opcode, const std::string& payload, bool fin = true, bool mask = true) {
  std::string frame = EncodeWsFrame(opcode, payload);
  if (!fin) frame[0] = static_cast<char>(frame[0] & 0x7f);
  if (!mask) return frame;
  size_t header = frame.size() - payload.size();
  const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
  frame[1] = static_cast<char>(frame[1] | 0x80);
  std::string masked = frame.substr(0, header) + std::string(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < payload.size(); ++i) masked.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return masked;
}

struct Frame {
  int opcode = -1;  // -1: the connection ended (closed, reset or timed out)
  std::string payload;
};

// Takes the first whole server frame from the front of the buffer; false
// while the buffer holds less than one.
inline bool TakeServerFrame(std::string& buffer, Frame& frame) {
  std::uint8_t opcode = 0;
  if (!DecodeWsFrame(buffer, opcode, frame.payload, nullptr, ~std::uint64_t{0})) return false;
  frame.opcode = opcode;
  return true;
}

class Client {
 public:
  // Connects and sends the head plus whatever should ride in its packet.
  // Every read waits for the server's answer or its end: the time-out only
  // bounds a test on a server that says nothing, so it is generous (a busy
  // machine may take seconds to move megabytes through the server).
  Client(std::uint16_t port, const std::string& head, const std::string& sameSend = "",
         const std::string& from = "")
      : socket_(platform::ConnectLoopback(port, testing_server::kAnswerWaitMs, from)) {
    platform::SendAll(socket_, head + sameSend);
  }
  // The answer head (up to CR LF CR LF) or what came before the end.
  std::string ReadHead() {
    for (;;) {
      size_t end = buffer_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::string head = buffer_.substr(0, end + 4);
        buffer_.erase(0, end + 4);
        return head;
      }
      if (!Fill()) {
        std::string all = buffer_;
        buffer_.clear();
        return all;
      }
    }
  }
  std::string Rest() {
    while (Fill()) {
    }
    return buffer_;
  }
  bool Send(const std::string& bytes) { return platform::SendAll(socket_, bytes); }
  // The next server frame (servers never mask).
  Frame Read() {
    Frame frame;
    while (!TakeServerFrame(buffer_, frame))
      if (!Fill()) return Frame{};
    return frame;
  }
  // As Read, waiting at most timeoutMs for the whole frame: an empty frame
  // (opcode -1) when it has not come by then, or the server ended.
  Frame ReadWithin(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Frame frame;
    char chunk[65536];
    while (!TakeServerFrame(buffer_, frame)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const long n = platform::ReceiveWithin(socket_, chunk, sizeof chunk, static_cast<int>(std::max<long long>(0, left.count())));
      if (n <= 0) return Frame{};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return frame;
  }
  // Whether the server ended the connection (no more bytes, end of stream).
  bool Ended() { return Read().opcode == -1; }
  // Whether the server closes the connection within timeoutMs, whatever it
  // sends first (a close frame, say); false when it is still open then.
  bool ClosedWithin(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char chunk[65536];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const long n = platform::ReceiveWithin(socket_, chunk, sizeof chunk, static_cast<int>(std::max<long long>(0, left.count())));
      if (n == platform::kTimedOut) return false;
      if (n <= 0) return true;
    }
  }

 private:
  bool Fill() {
    char chunk[65536];
    long n = platform::Receive(socket_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  platform::Socket socket_;
  std::string buffer_;
};

}  // namespace ws_test
