// UI event broadcast to 200 joined WebSocket clients, in-process: the real
// hook body (BroadcastFileEdit), the real queue and broadcaster thread and
// the real per-client outbound queues, over 200 loopback connections read
// by one thread each. Clients are entered in the channel's members
// directly (no log file is made). One extra client never reads.
//
// Prints p50/p99 of event -> last receipt and of first -> last receipt
// across the 200 clients; compare with ws_broadcast_peer.mjs (a minimal
// Node "ws" server with 200 npm "ws" clients, same frame size and rate).
// Usage: bench_ws_broadcast [events=200] [interval_ms=20]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat/channels.h"
#include "chat/chat_client.h"
#include "platform/net.h"
#include "server/hook_bodies.h"
#include "server/ui_events.h"
#include "support/chat_mutex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 200;

struct Pair {
  platform::Socket peer;
  platform::Socket server;
  std::unique_ptr<ChatClient> client;
};

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 200;
  const int intervalMs = argc > 2 ? std::atoi(argv[2]) : 20;
  platform::Socket listener = platform::BindListener(0, nullptr);
  platform::Listen(listener, nullptr);
  std::vector<Pair> pairs(kClients + 1);
  for (Pair& pair : pairs) {
    pair.peer = platform::ConnectLoopback(platform::LocalPort(listener), 5000);
    platform::SetReceiveTimeout(pair.peer, 0);
    pair.server = platform::Accept(listener).socket;
    platform::SetSendTimeout(pair.server, 5000);
    platform::SetNoDelay(pair.server);
    std::lock_guard<std::mutex> lock(ChatMutex);
    pair.client = std::make_unique<ChatClient>(pair.server, true);
    pair.client->channel = "bench";
    ChannelMap["bench"].members[pair.client->id] = pair.client.get();
  }
  std::thread(UiBroadcastThread).detach();

  // The event's frame size is fixed (same path length, 13-digit ts), so a
  // receiver counts frames by bytes.
  const std::string probePath = "src/file_000000.txt";
  std::vector<std::vector<Clock::time_point>> received(kClients, std::vector<Clock::time_point>(events));
  std::vector<Clock::time_point> sent(events);
  size_t frameSize = 0;
  {
    // One event's bytes, measured on the stalled client's peer before it
    // stops reading.
    BroadcastFileEdit("bench", probePath, 1, 2);
    for (int c = 0; c <= kClients; ++c) {
      char buffer[4096];
      long n = platform::Receive(pairs[c].peer, buffer, sizeof buffer);
      frameSize = static_cast<size_t>(n);
    }
  }
  std::vector<std::thread> readers;
  for (int c = 0; c < kClients; ++c) {
    readers.emplace_back([&, c] {
      std::vector<char> buffer(1 << 16);
      size_t bytes = 0;
      int frames = 0;
      while (frames < events) {
        long n = platform::Receive(pairs[c].peer, buffer.data(), buffer.size());
        if (n <= 0) return;
        bytes += static_cast<size_t>(n);
        Clock::time_point now = Clock::now();
        while (frames < events && bytes >= (frames + 1) * frameSize) received[c][frames++] = now;
      }
    });
  }
  for (int e = 0; e < events; ++e) {
    char path[32];
    std::snprintf(path, sizeof path, "src/file_%06d.txt", e);
    sent[e] = Clock::now();
    BroadcastFileEdit("bench", path, e, e + 1);
    std::this_thread::sleep_until(sent[e] + std::chrono::milliseconds(intervalMs));
  }
  for (std::thread& reader : readers) reader.join();

  std::vector<double> toLast, spread;
  for (int e = 0; e < events; ++e) {
    Clock::time_point first = received[0][e], last = received[0][e];
    for (int c = 1; c < kClients; ++c) {
      first = std::min(first, received[c][e]);
      last = std::max(last, received[c][e]);
    }
    toLast.push_back(std::chrono::duration<double, std::milli>(last - sent[e]).count());
    spread.push_back(std::chrono::duration<double, std::milli>(last - first).count());
  }
  std::printf("mw: %d clients (+1 not reading), %d events every %d ms, frame %zu bytes\n", kClients, events,
              intervalMs, frameSize);
  std::printf("  event -> last receipt  p50 %.2f ms  p99 %.2f ms\n", Percentile(toLast, 0.5), Percentile(toLast, 0.99));
  std::printf("  first -> last spread   p50 %.2f ms  p99 %.2f ms\n", Percentile(spread, 0.5), Percentile(spread, 0.99));
  std::printf("  client not reading cut off: %s\n", pairs[kClients].client->CutOff() ? "yes" : "no (queue within limit)");
  std::fflush(stdout);
  std::_Exit(0);  // the client threads and sockets need no orderly end
}
