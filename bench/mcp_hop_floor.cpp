// The floor under the bridged stdio MCP road: what the shape of the road
// costs when no process does any work. A message of 120 bytes goes round,
// one at a time:
//   - client <-> server over pipes: the shape of a stdio MCP server such as
//     the SDK echo server (two processes);
//   - client <-> relay <-> server, pipes to the relay and TCP loopback on to
//     the server: the shape of `mw mcp` bridged to a resident (three
//     processes);
//   - the same with pipes on both legs, so the transport and the number of
//     processes can be told apart.
// Reported: p50 and p99 of the round trip and the CPU per round trip of the
// serving processes. Not run by ctest.
// Usage: bench_mcp_hop_floor [round trips]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSize = 120;

bool ReadMessage(int fd, char* buffer) {
  for (int got = 0; got < kSize;) {
    const ssize_t n = read(fd, buffer + got, static_cast<std::size_t>(kSize - got));
    if (n <= 0) return false;
    got += static_cast<int>(n);
  }
  return true;
}

bool WriteMessage(int fd, const char* buffer) { return write(fd, buffer, kSize) == kSize; }

[[noreturn]] void Echo(int in, int out) {
  char message[kSize];
  while (ReadMessage(in, message) && WriteMessage(out, message)) {
  }
  _exit(0);
}

[[noreturn]] void Relay(int in, int out, int toServer, int fromServer) {
  char message[kSize];
  while (ReadMessage(in, message) && WriteMessage(toServer, message) && ReadMessage(fromServer, message) &&
         WriteMessage(out, message)) {
  }
  _exit(0);
}

double ChildrenCpuMicroseconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Sends the round trips through to/from, then closes to and reaps the
// serving processes.
void Measure(const char* shape, int to, int from, int trips, int children, double cpuBefore) {
  char message[kSize] = {0};
  std::vector<double> times;
  times.reserve(static_cast<std::size_t>(trips));
  for (int i = 0; i < trips; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!WriteMessage(to, message) || !ReadMessage(from, message)) break;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  close(to);
  close(from);
  for (int i = 0; i < children; ++i) wait(nullptr);
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  std::printf("%-40s p50 %7.1f us  p99 %8.1f us  serving cpu/trip %6.1f us\n", shape, times[times.size() / 2],
              times[times.size() * 99 / 100], (ChildrenCpuMicroseconds() - cpuBefore) / static_cast<double>(times.size()));
}

struct Pipes {
  int down[2];  // toward the server
  int up[2];    // back
  Pipes() {
    if (pipe(down) != 0 || pipe(up) != 0) std::exit(1);
  }
};

// A TCP loopback listener on a free port; the address is filled in.
int Listener(sockaddr_in& address) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::exit(1);
  return listener;
}

void NoDelay(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::atoi(argv[1]) : 20000;
  {
    const double cpu = ChildrenCpuMicroseconds();
    Pipes client;
    if (fork() == 0) {
      close(client.down[1]);
      close(client.up[0]);
      Echo(client.down[0], client.up[1]);
    }
    close(client.down[0]);
    close(client.up[1]);
    Measure("client <-> server (pipes)", client.down[1], client.up[0], trips, 1, cpu);
  }
  {
    const double cpu = ChildrenCpuMicroseconds();
    sockaddr_in address;
    const int listener = Listener(address);
    if (fork() == 0) {
      const int connection = accept(listener, nullptr, nullptr);
      NoDelay(connection);
      Echo(connection, connection);
    }
    close(listener);
    Pipes client;
    if (fork() == 0) {
      close(client.down[1]);
      close(client.up[0]);
      const int server = socket(AF_INET, SOCK_STREAM, 0);
      if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(1);
      NoDelay(server);
      Relay(client.down[0], client.up[1], server, server);
    }
    close(client.down[0]);
    close(client.up[1]);
    Measure("client <-> relay <-> server (TCP)", client.down[1], client.up[0], trips, 2, cpu);
  }
  {
    const double cpu = ChildrenCpuMicroseconds();
    Pipes server;
    if (fork() == 0) {
      close(server.down[1]);
      close(server.up[0]);
      Echo(server.down[0], server.up[1]);
    }
    close(server.down[0]);
    close(server.up[1]);
    Pipes client;
    if (fork() == 0) {
      close(client.down[1]);
      close(client.up[0]);
      Relay(client.down[0], client.up[1], server.down[1], server.up[0]);
    }
    close(server.down[1]);
    close(server.up[0]);
    close(client.down[0]);
    close(client.up[1]);
    Measure("client <-> relay <-> server (pipes)", client.down[1], client.up[0], trips, 2, cpu);
  }
  return 0;
}
