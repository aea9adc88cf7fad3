// A real resident for the chat's end-to-end tests, with chat peers that
// speak the WebSocket chat protocol over raw loopback sockets (masked
// frames, as a browser or a bot would send). Killed at the end however the
// test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "../server/test_server.h"
#include "../server/ws_client.h"
#include "mw_process.h"
#include "support/disk_io.h"

namespace testing_chat {

class ChatResident {
 public:
  // Files to write under the data root before the start ("<rel>", bytes).
  explicit ChatResident(const std::vector<std::string>& environment = {},
                        const std::vector<std::pair<std::string, std::string>>& files = {})
      : port_(testing_server::FreePort()) {
    for (const std::string& entry : environment) world_.AddEnvironment(entry);
    for (const auto& [relative, bytes] : files) Put(relative, bytes);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    int err = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), err, devNull);
    close(devNull);
    for (int i = 0; i < 1200 && Get("/health").status != "200 OK"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~ChatResident() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  ChatResident(const ChatResident&) = delete;
  ChatResident& operator=(const ChatResident&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const testing_mw::MwWorld& world() const { return world_; }
  std::string Path(const std::string& relative) const { return world_.conf() + "/" + relative; }
  // What the resident wrote to standard error so far.
  std::string Log() const { return ReadTextFile(LogPath()); }
  void Put(const std::string& relative, const std::string& bytes) const {
    const std::string path = Path(relative);
    MakeDirectories(path.substr(0, path.rfind('/')));
    WriteFileBytes(path, bytes);
  }
  testing_server::Answer Get(const std::string& target) const {
    return testing_server::Request(port_, "GET", target);
  }
  testing_server::Answer Post(const std::string& target, const std::string& body = "") const {
    return testing_server::Request(port_, "POST", target, "", body);
  }

 private:
  std::string LogPath() const { return world_.run() + "/resident.err"; }

  testing_mw::MwWorld world_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// One WebSocket chat connection; every text frame it receives is kept.
class ChatPeer {
 public:
  explicit ChatPeer(std::uint16_t port) : client_(port, ws_test::HandshakeRequest()) { head_ = client_.ReadHead(); }
  const std::string& head() const { return head_; }

  void Send(const std::string& message) { client_.Send(ws_test::ClientFrame(kWsText, message)); }
  void Join(const std::string& name, const std::string& channel = "general") {
    Send("join\n" + name + "\n" + channel + "\n");
  }
  void Say(const std::string& text) { Send("msg\n" + text); }

  // True once a received frame holds the text; waits at most timeoutMs.
  bool Until(const std::string& text, int timeoutMs = 60000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Seen(text)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Bounded by what is left: a wait for a frame that should never come
      // ends at its deadline, not at the socket's own minute.
      ws_test::Frame frame = client_.ReadWithin(static_cast<int>(left.count()));
      if (frame.opcode == -1) return Seen(text);
      if (frame.opcode == kWsText) frames_.push_back(frame.payload);
    }
    return true;
  }
  bool Seen(const std::string& text) const {
    for (const std::string& frame : frames_)
      if (frame.find(text) != std::string::npos) return true;
    return false;
  }
  // Every frame so far, one per line (for failure messages).
  std::string All() const {
    std::string all;
    for (const std::string& frame : frames_) all += frame + "\n";
    return all;
  }

 private:
  ws_test::Client client_;
  std::string head_;
  std::vector<std::string> frames_;
};

}  // namespace testing_chat
