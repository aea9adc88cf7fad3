// The resident under hostile load, in one run (build/bench/bench_hostile_load,
// or bench/hostile_load.sh):
//  1. `mw fs:cat` latency (a real mw process forwarding to the resident) and
//     GET /health throughput (8 client threads) from 127.0.0.1, first with
//     no attack, then while a load tool keeps N slow connections open from
//     outside-style addresses (goal: both within 2x of the quiet figures at
//     N = 2,000);
//  2. the resident's peak RSS while 100 outside peers each send a 32 MiB
//     body to /console/exec (goal: below 200 MB).
// The resident runs with MW_TEST_NARROW_LOOPBACK=1, so peers at 127.0.1.x
// stand for hosts elsewhere on the network. Options: --connections N
// (2000), --seconds S per throughput figure (3), --runs R of mw (30).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mw_child.h"
#include "platform/net.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct World {
  std::string root, conf, work, run, home;
  std::uint16_t port = 0;
  pid_t resident = -1;
};

int RunMw(const World& world, const std::vector<std::string>& words) {
  int status = 0;
  waitpid(bench_mw::StartMw(world.root, world.port, words), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One GET /health from 127.0.0.1; true on a 200 answer.
bool Health(std::uint16_t port) {
  platform::Socket socket = platform::ConnectLoopback(port, 5000);
  if (!socket.Valid() || !platform::SendAll(socket, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return false;
  std::string answer;
  char buffer[1024];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  return answer.rfind("HTTP/1.1 200", 0) == 0;
}

std::uint64_t ResidentKb(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(std::string(field) + ":", 0) == 0) return std::stoull(line.substr(std::strlen(field) + 1));
  return 0;
}

struct Figures {
  double catMedianMs = 0, catMeanMs = 0, healthPerSecond = 0;
  int healthFailures = 0;
};

Figures Measure(const World& world, int runs, int seconds) {
  Figures figures;
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    RunMw(world, {"fs:cat", "x.txt"});
    times.push_back(MsSince(start));
  }
  std::sort(times.begin(), times.end());
  figures.catMedianMs = times[times.size() / 2];
  for (double t : times) figures.catMeanMs += t / static_cast<double>(times.size());

  std::atomic<long> done{0}, failed{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < 8; ++i)
    clients.emplace_back([&] {
      while (!stop) (Health(world.port) ? done : failed)++;
    });
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& client : clients) client.join();
  figures.healthPerSecond = static_cast<double>(done.load()) / (MsSince(start) / 1000.0);
  figures.healthFailures = static_cast<int>(failed.load());
  return figures;
}

// Keeps n slow connections from outside-style addresses: each sends the
// start of a request head and then one byte every 5 s; one the server
// closes (at once over the limits, or at the request deadline) is opened
// again a second later.
class SlowAttack {
 public:
  SlowAttack(std::uint16_t port, int n) : port_(port), slots_(static_cast<size_t>(n)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~SlowAttack() {
    stop_ = true;
    thread_.join();
  }
  int Open() const { return open_.load(); }
  long Refused() const { return closed_.load(); }

 private:
  struct Slot {
    platform::Socket socket;
    Clock::time_point next;  // next byte, or next connect when closed
  };

  void Run() {
    while (!stop_) {
      Clock::time_point now = Clock::now();
      int open = 0;
      for (size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (slot.socket.Valid()) {
          char byte;
          long n = platform::ReceiveWithin(slot.socket, &byte, 1, 0);
          if (n == 0 || n == -1) {
            slot.socket.Close();
            slot.next = now + std::chrono::seconds(1);
            ++closed_;
            continue;
          }
          if (now >= slot.next) {
            platform::SendAll(slot.socket, "x");
            slot.next = now + std::chrono::seconds(5);
          }
          ++open;
        } else if (now >= slot.next) {
          // 63 addresses of 127.0.1.0/24, so the per-address limit is not
          // the only one reached.
          std::string from = "127.0.1." + std::to_string(1 + i % 63);
          slot.socket = platform::ConnectLoopback(port_, 1000, from);
          if (slot.socket.Valid()) platform::SendAll(slot.socket, "GET /health HTTP/1.1\r\nX-Slow: ");
          slot.next = now + std::chrono::seconds(slot.socket.Valid() ? 5 : 1);
        }
      }
      open_ = open;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  std::uint16_t port_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<long> closed_{0};
  std::thread thread_;
};

void Print(const char* label, const Figures& f) {
  std::printf("%-26s mw fs:cat median %.1f ms, mean %.1f ms; GET /health %.0f req/s (%d failed)\n", label,
              f.catMedianMs, f.catMeanMs, f.healthPerSecond, f.healthFailures);
}

}  // namespace

int main(int argc, char** argv) {
  int connections = 2000, seconds = 3, runs = 30;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--connections") == 0) connections = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  signal(SIGPIPE, SIG_IGN);
  char pattern[] = "/tmp/mw_hostile_bench_XXXXXX";
  World world;
  world.root = mkdtemp(pattern);
  world.conf = world.root + "/conf";
  world.work = world.root + "/work";
  world.run = world.root + "/run";
  world.home = world.root + "/home";
  for (const std::string* folder : {&world.conf, &world.work, &world.run, &world.home}) mkdir(folder->c_str(), 0700);
  {
    platform::Socket probe = platform::BindListener(0, nullptr);
    world.port = platform::LocalPort(probe);
  }
  world.resident = bench_mw::StartMw(world.root, world.port, {"boot"});
  for (int i = 0; i < 200 && !Health(world.port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ofstream(world.work + "/x.txt") << "a small file read through the resident\n";
  RunMw(world, {"enroll", world.work});

  Figures quiet = Measure(world, runs, seconds);
  Print("no attack:", quiet);
  Figures loaded;
  int held = 0;
  long refused = 0;
  unsigned long threads = 0;
  {
    SlowAttack attack(world.port, connections);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    loaded = Measure(world, runs, seconds);
    held = attack.Open();
    refused = attack.Refused();
    threads = ResidentKb(world.resident, "Threads");
  }
  char label[64];
  std::snprintf(label, sizeof label, "%d slow outside conns:", connections);
  Print(label, loaded);
  std::printf("  attack: %d connections open at the end, %ld closed by the server so far; resident threads %lu\n",
              held, refused, threads);
  std::printf("  ratios: fs:cat median %.2fx, /health throughput %.2fx of quiet (goal: within 2x)\n",
              loaded.catMedianMs / quiet.catMedianMs, quiet.healthPerSecond / loaded.healthPerSecond);

  // 100 outside peers, 32 MiB each, at once.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::uint64_t rssBefore = ResidentKb(world.resident, "VmRSS");
  const std::string body(32u << 20, 'x');
  std::atomic<int> answered403{0};
  std::atomic<bool> sampling{true};
  std::uint64_t sampledPeak = 0;
  std::thread sampler([&] {
    while (sampling) {
      sampledPeak = std::max(sampledPeak, ResidentKb(world.resident, "VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  Clock::time_point start = Clock::now();
  std::vector<std::thread> peers;
  for (int i = 0; i < 100; ++i)
    peers.emplace_back([&, i] {
      platform::Socket socket = platform::ConnectLoopback(world.port, 5000, "127.0.2." + std::to_string(1 + i % 4));
      if (!socket.Valid()) return;
      platform::SendAll(socket, "POST /console/exec?bot=cli HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n");
      platform::SendAll(socket, body);
      char buffer[256];
      long n = platform::Receive(socket, buffer, sizeof buffer);
      if (n > 12 && std::strncmp(buffer, "HTTP/1.1 403", 12) == 0) ++answered403;
    });
  for (std::thread& peer : peers) peer.join();
  double floodMs = MsSince(start);
  sampling = false;
  sampler.join();
  std::printf("100 x 32 MiB outside bodies: %.0f ms, %d read their 403; resident RSS %.1f MB before, peak %.1f MB "
              "sampled, VmHWM since start %.1f MB (goal: below 200 MB)\n",
              floodMs, answered403.load(), static_cast<double>(rssBefore) / 1024.0,
              static_cast<double>(sampledPeak) / 1024.0,
              static_cast<double>(ResidentKb(world.resident, "VmHWM")) / 1024.0);

  kill(world.resident, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(world.resident, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  kill(world.resident, SIGKILL);
  waitpid(world.resident, &status, 0);
  std::system(("rm -rf '" + world.root + "'").c_str());
  return 0;
}
