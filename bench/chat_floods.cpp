// The resident's memory under chat floods, and how much comes back after
// (build/bench/bench_chat_floods). A resident with a chat password runs with
// MW_TEST_NARROW_LOOPBACK=1, so peers at 127.0.0.2 and up stand for hosts
// elsewhere. Its RSS is reported:
//  1. with 64 outside connections that never join, each holding unfinished
//     fragments (goal: less than 32 MB above the baseline);
//  2. after 500 long polls under distinct names, and 30 s later;
//  3. after 512 outside peers (16 addresses) joined with the password and
//     left, and 30 s later (goal for 2 and 3: back within 50 MB of the RSS
//     before the flood within 30 s).
// Everything runs on loopback and stops by itself.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/ws_frame.h"
#include "mw_child.h"
#include "platform/net.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench-password";

struct World {
  std::string root;
  std::uint16_t port = 0;
  pid_t resident = -1;
};

std::string Get(std::uint16_t port, const std::string& target) {
  platform::Socket socket = platform::ConnectLoopback(port, 30000);
  if (!socket.Valid() || !platform::SendAll(socket, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
    return std::string();
  return platform::ReceiveAll(socket, 65536);
}

// A number of the resident's /proc status ("VmRSS" in kB, "Threads").
double StatusValue(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  return 0;
}

double RssMb(pid_t pid) { return StatusValue(pid, "VmRSS") / 1024.0; }

std::string MaskedFrame(std::uint8_t opcode, const std::string& payload, bool fin = true) {
  std::string frame = EncodeWsFrame(opcode, payload);
  if (!fin) frame[0] = static_cast<char>(frame[0] & 0x7f);
  const size_t header = frame.size() - payload.size();
  frame[1] = static_cast<char>(frame[1] | 0x80);
  return frame.substr(0, header) + std::string(4, '\0') + payload;  // a zero key leaves the payload as it is
}

// An upgraded WebSocket connection from the address, or an invalid socket.
platform::Socket OpenWebSocket(std::uint16_t port, const std::string& from) {
  platform::Socket socket = platform::ConnectLoopback(port, 10000, from);
  if (!socket.Valid()) return socket;
  platform::SendAll(socket,
                    "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  char head[256];
  if (platform::Receive(socket, head, sizeof head) <= 0) return platform::Socket();
  return socket;
}

// RSS (and threads) every 5 s for `seconds`, printed on one line.
void Follow(const World& world, const char* label, int seconds) {
  std::printf("  %s:", label);
  for (int s = 0; s <= seconds; s += 5) {
    std::printf(" %ds %.1f MB (%.0f thr)", s, RssMb(world.resident), StatusValue(world.resident, "Threads"));
    std::fflush(stdout);
    if (s < seconds) std::this_thread::sleep_for(std::chrono::seconds(5));
  }
  std::printf("\n");
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/mw_chat_floods_XXXXXX";
  World world;
  world.root = mkdtemp(pattern);
  for (const char* folder : {"/conf", "/conf/.Marrowin", "/conf/.Marrowin/config", "/work", "/run", "/home"})
    mkdir((world.root + folder).c_str(), 0700);
  const std::string pw = world.root + "/conf/.Marrowin/config/chat.pw";
  std::ofstream(pw) << kPassword << "\n";
  chmod(pw.c_str(), 0600);
  {
    platform::Socket probe = platform::BindListener(0, nullptr);
    world.port = platform::LocalPort(probe);
  }
  world.resident = bench_mw::StartMw(world.root, world.port, {"boot"});
  for (int i = 0; i < 200 && Get(world.port, "/health").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double baseline = RssMb(world.resident);
  std::printf("baseline RSS %.1f MB\n", baseline);

  {
    std::vector<platform::Socket> strangers;
    for (int i = 0; i < 64; ++i) {
      strangers.push_back(OpenWebSocket(world.port, i < 32 ? "127.0.0.2" : "127.0.0.3"));
      platform::SendAll(strangers.back(), MaskedFrame(kWsText, std::string(40000, 'a'), false) +
                                              MaskedFrame(kWsContinuation, std::string(24000, 'b'), false));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("1. 64 unjoined outside connections with unfinished fragments: RSS %.1f MB (+%.1f; goal < 32)\n",
                RssMb(world.resident), RssMb(world.resident) - baseline);
  }

  {
    const Clock::time_point start = Clock::now();
    std::atomic<int> next{0};
    std::vector<std::thread> pollers;
    for (int t = 0; t < 16; ++t)
      pollers.emplace_back([&] {
        for (int i; (i = next++) < 500;) Get(world.port, "/chat/next?bot=poller" + std::to_string(i) + "&channel=flood");
      });
    for (std::thread& poller : pollers) poller.join();
    std::printf("2. 500 long polls of distinct names in %.1f s: RSS %.1f MB\n",
                std::chrono::duration<double>(Clock::now() - start).count(), RssMb(world.resident));
    Follow(world, "after", 30);
  }

  const double beforeJoins = RssMb(world.resident);
  {
    const Clock::time_point start = Clock::now();
    std::vector<platform::Socket> crowd;
    for (int i = 0; i < 512; ++i) {
      crowd.push_back(OpenWebSocket(world.port, "127.0.0." + std::to_string(2 + i / 32)));
      platform::SendAll(crowd.back(), MaskedFrame(kWsText, "join\nguest" + std::to_string(i) + "\ncrowd\nk" +
                                                               std::to_string(i) + "\n" + kPassword));
    }
    Get(world.port, "/health");
    std::printf("3. 512 outside joins in %.1f s: RSS %.1f MB (peak so far)\n",
                std::chrono::duration<double>(Clock::now() - start).count(), RssMb(world.resident));
  }
  Follow(world, "after they left", 30);
  std::printf("goal for 2 and 3: within 50 MB of the RSS before the flood (%.1f and %.1f MB) within 30 s\n",
              baseline, beforeJoins);

  kill(world.resident, SIGTERM);
  waitpid(world.resident, nullptr, 0);
  std::filesystem::remove_all(world.root);
  return 0;
}
