// The stand-in of the claude command-line tool that the workforce and crew
// tests put first on PATH, and a raw WebSocket chat client with a receive
// deadline. The stand-in records its argv and environment under
// $STANDIN_DIR, leaves a child in its group and one in a session of its
// own (which the resident must end too), and answers: the first line of
// $STANDIN_DIR/answers whose pattern (before a TAB) occurs in the prompt
// gives the answer (after the TAB), else "stand-in says: <prompt>".
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "../server/ws_client.h"
#include "platform/net.h"

namespace stand_in {

inline const char* const kScript = R"(#!/bin/sh
printf '%s\n' "$@" > "$STANDIN_DIR/argv.$$"
env > "$STANDIN_DIR/env.$$"
sleep 300 &
setsid sleep 301 &
if [ -f "$STANDIN_DIR/answers" ]; then
  tab=$(printf '\t')
  while IFS="$tab" read -r pattern answer; do
    case "$2" in *"$pattern"*) printf '%s\n' "$answer"; exit 0;; esac
  done < "$STANDIN_DIR/answers"
fi
echo "stand-in says: $2"
)";

// Writes the stand-in as <bin>/claude.
inline void Install(const std::string& bin) {
  mkdir(bin.c_str(), 0700);
  std::ofstream(bin + "/claude") << kScript;
  chmod((bin + "/claude").c_str(), 0755);
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A chat client on a raw socket with a receive deadline.
class ChatClientSocket {
 public:
  // headers: extra handshake headers (the person's page sends its page key
  // and its Origin);
  // from: the local address (127.0.0.2 plays a peer of the network for a
  // resident with MW_TEST_NARROW_LOOPBACK=1).
  explicit ChatClientSocket(std::uint16_t port, const std::string& headers = "", const std::string& from = "")
      : socket_(platform::ConnectLoopback(port, 5000, from)) {
    platform::SetReceiveTimeout(socket_, 500);
    platform::SendAll(socket_, ws_test::HandshakeRequest(headers));
  }
  void Send(const std::string& text) { platform::SendAll(socket_, ws_test::ClientFrame(kWsText, text)); }
  // Text frames until one holds the part, at most the wait; "" when none.
  std::string WaitFor(const std::string& part, std::chrono::milliseconds wait = std::chrono::milliseconds(60000)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      std::string frame;
      while (NextFrame(frame))
        if (Contains(frame, part)) return frame;
      char chunk[65536];
      const long n = platform::Receive(socket_, chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    }
    return "";
  }
  // Whether every part comes in some frame within the wait, in any order.
  bool WaitForAll(std::vector<std::string> parts, std::chrono::milliseconds wait = std::chrono::milliseconds(60000)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!parts.empty() && std::chrono::steady_clock::now() < until) {
      std::string frame;
      while (NextFrame(frame))
        std::erase_if(parts, [&](const std::string& part) { return Contains(frame, part); });
      char chunk[65536];
      const long n = platform::Receive(socket_, chunk, sizeof chunk);
      if (n > 0) buffer_.append(chunk, static_cast<size_t>(n));
    }
    return parts.empty();
  }

 private:
  bool NextFrame(std::string& payload) {
    if (!headDone_) {
      const size_t end = buffer_.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      buffer_.erase(0, end + 4);
      headDone_ = true;
    }
    ws_test::Frame frame;
    if (!ws_test::TakeServerFrame(buffer_, frame)) return false;
    payload = std::move(frame.payload);
    return true;
  }

  platform::Socket socket_;
  std::string buffer_;
  bool headDone_ = false;
};

}  // namespace stand_in
