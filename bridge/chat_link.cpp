#include "bridge/chat_link.h"

#include <cstdio>
#include <random>

#include "chat/ws_frame.h"
#include "support/resident_proof.h"

namespace {

constexpr int kConnectTimeoutMs = 3000;

// A client frame: the server encoder's header with the mask bit, a random
// key and the payload masked with it.
std::string MaskedFrame(std::uint8_t opcode, const std::string& payload) {
  static thread_local std::mt19937 random{std::random_device{}()};
  std::string frame = EncodeWsFrame(opcode, payload);
  const size_t header = frame.size() - payload.size();
  frame[1] = static_cast<char>(frame[1] | 0x80);
  const std::uint32_t bits = random();
  const char key[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
                       static_cast<char>(bits >> 24)};
  std::string out = frame.substr(0, header) + std::string(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) out.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return out;
}

std::string RandomKey() {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random{std::random_device{}()};
  std::string key;
  for (int i = 0; i < 21; ++i) key += kDigits[random() % 64];
  return key + "A==";
}

}  // namespace

bool ChatLink::Connect(std::uint16_t port) {
  Close();
  ResidentConnection connection = ConnectToResident(port, kConnectTimeoutMs);
  if (connection.reach == ResidentConnection::Reach::kUnproven && !toldUnproven_) {
    toldUnproven_ = true;
    std::fprintf(stderr, "bridge: %s\n", connection.refusal.c_str());
  }
  platform::Socket socket = std::move(connection.socket);
  if (!socket.Valid()) return false;
  reader_ = WsFrameReader(WsFrameReader::Reads::kServerFrames);
  const std::string head = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + RandomKey() +
                           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (!platform::SendAll(socket, head)) return false;
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n\r\n") == std::string::npos) {
    const long n = platform::ReceiveWithin(socket, buffer, sizeof buffer, kConnectTimeoutMs);
    if (n <= 0 || answer.size() > 65536) return false;
    answer.append(buffer, static_cast<size_t>(n));
  }
  if (answer.compare(0, 12, "HTTP/1.1 101") != 0) return false;
  const size_t end = answer.find("\r\n\r\n") + 4;
  reader_.Feed(answer.substr(end));
  // The connect's time-out was for the handshake. A quiet chat is no lost
  // resident: a read that timed out would reconnect every few seconds, and
  // a message sent meanwhile would reach no connection. A resident that
  // ends closes the socket, and that ends the read.
  if (!platform::SetReceiveTimeout(socket, 0)) return false;
  std::lock_guard<std::mutex> lock(sendLock_);
  socket_ = std::move(socket);
  return true;
}

bool ChatLink::SendText(const std::string& text) {
  std::lock_guard<std::mutex> lock(sendLock_);
  return socket_.Valid() && platform::SendAll(socket_, MaskedFrame(kWsText, text));
}

bool ChatLink::NextMessage(std::string& message) {
  char buffer[65536];
  for (;;) {
    WsFrameReader::Event event = reader_.Next();
    switch (event.kind) {
      case WsFrameReader::Kind::kMessage:
        message = std::move(event.payload);
        return true;
      case WsFrameReader::Kind::kPing: {
        std::lock_guard<std::mutex> lock(sendLock_);
        (void)platform::SendAll(socket_, MaskedFrame(kWsPong, event.payload));
        continue;
      }
      case WsFrameReader::Kind::kClose:
      case WsFrameReader::Kind::kFail:
        return false;
      case WsFrameReader::Kind::kNeedMore:
        break;
    }
    const long n = platform::Receive(socket_, buffer, sizeof buffer);
    if (n <= 0) return false;
    reader_.Feed(buffer, static_cast<size_t>(n));
  }
}

void ChatLink::Close() {
  std::lock_guard<std::mutex> lock(sendLock_);
  if (socket_.Valid()) platform::ShutdownBoth(socket_);
  socket_ = platform::Socket();
}
