#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "platform/net.h"
#include "server/connection.h"
#include "server/http_request.h"
#include "server/server.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"

namespace {

constexpr int kBindRetryMs = 500;
constexpr int kBindGiveUpMs = 120000;

// Connection threads alive at once; a connection beyond it is closed at
// once, so a flood cannot exhaust threads or descriptors.
constexpr int kMaxConnections = 1024;

// After an accept failure that is not transient (out of descriptors or
// memory) the loop waits, doubling from the first to the last value.
constexpr int kAcceptBackoffFirstMs = 10;
constexpr int kAcceptBackoffLastMs = 1000;

// Set once by RunServer before connections are served; read by any thread.
std::atomic<std::uint32_t> gServerPort{9999};
std::atomic<bool> gWebRootSet{false};
std::string gWebRoot;  // written before gWebRootSet turns true, never after

std::atomic<int> gActiveConnections{0};

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

platform::Socket BindWithRetry(std::uint32_t port) {
  int error = 0;
  platform::Socket listener = platform::BindListener(static_cast<std::uint16_t>(port), &error);
  if (listener.Valid()) return listener;
  std::fprintf(stderr,
               "chat: bind() on port %u failed (err %d) \xe2\x80\x94 port in use (TIME_WAIT from a previous "
               "instance, or another spawn). retrying for up to 120s...\n",
               port, error);
  for (int elapsed = 0;;) {
    Sleep(kBindRetryMs);
    elapsed += kBindRetryMs;
    listener = platform::BindListener(static_cast<std::uint16_t>(port), &error);
    if (listener.Valid()) {
      std::fprintf(stderr, "chat: bind() succeeded after %ds\n", elapsed / 1000);
      return listener;
    }
    if (elapsed >= kBindGiveUpMs) {
      std::fprintf(stderr,
                   "chat: bind() still failing after 120s \xe2\x80\x94 another Marrowin spawn is probably serving. "
                   "giving up.\n");
      return platform::Socket();
    }
  }
}

void ServeConnection(platform::AcceptedConnection accepted, std::uint16_t port) {
  HandleConnection(std::move(accepted.socket), accepted.peerAddress, accepted.loopback, port);
  --gActiveConnections;
}

void AcceptLoop(const platform::Socket& listener, std::uint16_t port) {
  int backoffMs = 0;
  for (;;) {
    platform::AcceptedConnection accepted = platform::Accept(listener);
    if (!accepted.socket.Valid()) {
      if (accepted.transient) continue;
      backoffMs = backoffMs == 0 ? kAcceptBackoffFirstMs : std::min(backoffMs * 2, kAcceptBackoffLastMs);
      Sleep(backoffMs);
      continue;
    }
    backoffMs = 0;
    if (gActiveConnections.load() >= kMaxConnections) continue;  // closed by its destructor
    platform::SetSendTimeout(accepted.socket, kSendTimeoutMs);
    ++gActiveConnections;
    try {
      std::thread(ServeConnection, std::move(accepted), port).detach();
    } catch (const std::system_error&) {
      // No thread could be started: the connection is closed with the
      // accepted socket the failed thread never took.
      --gActiveConnections;
    }
  }
}

}  // namespace

std::uint32_t ServerPort() { return gServerPort.load(); }

std::string WebRoot() { return gWebRootSet.load() ? gWebRoot : ExeDirectory(); }

void StartServer(std::uint32_t port) { std::thread([port] { RunServer(port); }).detach(); }

int RunServer(std::uint32_t port) {
  gServerPort = port;
  if (!gWebRootSet.load()) {
    gWebRoot = ExeDirectory();
    gWebRootSet = true;
  }
  std::string workspace = JoinPath(WorkspaceRoot(), ".Marrowin");
  MakeDirectories(workspace);
  MakeDirectories(JoinPath(workspace, "chatlogs"));

  platform::Socket listener = BindWithRetry(port);
  if (!listener.Valid()) return 1;
  int error = 0;
  if (!platform::Listen(listener, &error)) {
    std::fprintf(stderr, "chat: listen() failed\n");
    return 1;
  }
  std::fprintf(stderr, "orchestration server listening on http://127.0.0.1:%u/\n", port);
  AcceptLoop(listener, static_cast<std::uint16_t>(port));
  return 0;
}
