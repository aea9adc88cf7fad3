// A bot's chat bridge joins only the resident of its data root: with the
// port held by a program no record names (the resident gone, something
// else listening), the real bridge sends it nothing (no handshake, no
// registration, no answer of the agent) and says why on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "../platform/temp_folder.h"
#include "platform/net.h"

namespace {

std::string BridgeFolder() {
  const std::string mw = MW_BINARY;
  return mw.substr(0, mw.rfind('/')) + "/src/com_factory";
}

// A listener that takes every connection and keeps every byte it is sent.
class Listener {
 public:
  Listener() {
    socket_ = platform::BindListener(0, platform::ListenAddress::kLoopbackIpv4, nullptr);
    platform::Listen(socket_, nullptr);
    port_ = platform::LocalPort(socket_);
    thread_ = std::thread([this] {
      for (;;) {
        platform::AcceptedConnection accepted = platform::Accept(socket_);
        if (!accepted.socket.Valid()) {
          if (accepted.transient) continue;
          return;
        }
        platform::SetReceiveTimeout(accepted.socket, 200);
        char buffer[4096];
        long n;
        while ((n = platform::Receive(accepted.socket, buffer, sizeof buffer)) > 0) {
          std::lock_guard<std::mutex> hold(mutex_);
          received_.append(buffer, static_cast<std::size_t>(n));
        }
      }
    });
  }
  ~Listener() {
    platform::ShutdownBoth(socket_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string received() {
    std::lock_guard<std::mutex> hold(mutex_);
    return received_;
  }

 private:
  platform::Socket socket_;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BridgeProof, ABridgeSendsNothingToAPortItsDataRootsResidentDoesNotHold) {
  const testing_files::TempFolder folder;
  Listener impostor;
  const std::string log = folder / "bridge.err";
  const std::string port = std::to_string(impostor.port());
  const std::string bridge = BridgeFolder() + "/adapter_chat_bridge";
  const std::string adapter = BridgeFolder() + "/claude_code_adapter.so";
  const std::string dataRoot = folder / "data";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setpgid(0, 0);
    const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
    ::execl(bridge.c_str(), bridge.c_str(), "--bot", "b1", "--adapter", adapter.c_str(), "--channel", "general",
            "--port", port.c_str(), "--conf", dataRoot.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string refusal = "bridge: port " + port + " is held by ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadText(log).find(refusal) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string said = ReadText(log);
  ::kill(-child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_NE(said.find(refusal), std::string::npos) << said;
  EXPECT_NE(said.find("(not the resident of " + dataRoot + "); nothing was sent"), std::string::npos) << said;
  EXPECT_EQ(impostor.received(), "");
}

}  // namespace
