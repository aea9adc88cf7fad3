// Helpers for tests that talk to a real server on a loopback port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/net.h"
#include "server/server.h"
#include "support/roots.h"

namespace testing_server {

// Keeps the port number for this process: a UDP socket bound to it on
// loopback, left open, so the kernel drops it only when the process ends.
// A resident listens on TCP, so the hold never stands in its way, while
// FreePort in every other test process on this machine, and
// tests/free_port.mjs, find the number held and pick another: a port stays
// one test's from its pick to its end, through the moments nothing listens
// on it (before a resident binds, between a stop and a restart, a port
// kept quiet on purpose). The socket, or -1 when another process holds
// the number.
inline int HoldPort(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // No SO_REUSEADDR: a second bind of the number must fail.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// A port held for this process (HoldPort) that was free a moment ago
// (bound, read, released), below the kernel's ephemeral range: ports of
// that range are what every client connection of the tests running beside
// this one takes, so one picked there is soon another socket's. Never 9999.
inline std::uint16_t FreePort() {
  constexpr unsigned kLowest = 20000;
  unsigned below = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%u", &below) != 1) below = 32768;
    std::fclose(range);
  }
  static thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; below > kLowest + 1000 && attempt < 200; ++attempt) {
    const auto port = static_cast<std::uint16_t>(kLowest + random() % (below - kLowest));
    if (port == 9999) continue;
    const int hold = HoldPort(port);
    if (hold < 0) continue;
    if (platform::BindListener(port, nullptr).Valid()) return port;
    ::close(hold);
  }
  for (;;) {
    platform::Socket probe = platform::BindListener(0, nullptr);
    const std::uint16_t port = platform::LocalPort(probe);
    if (port != 9999 && HoldPort(port) >= 0) return port;
  }
}

// How long a request waits for the server's answer or its close: only a
// server that says nothing runs into it, so it is generous (a busy machine
// may take seconds for a request that spawns programs or moves megabytes).
inline constexpr int kAnswerWaitMs = 60000;

// Everything the server sends back for one raw request; the receive ends
// when the server closes. A from address (127.0.0.2 ...) plays a peer of
// the network for a resident with MW_TEST_NARROW_LOOPBACK=1.
inline std::string RawExchange(std::uint16_t port, const std::string& request, bool halfClose = false,
                               const std::string& fromAddress = std::string()) {
  platform::Socket socket = platform::ConnectLoopback(port, kAnswerWaitMs, fromAddress);
  if (!socket.Valid()) return "<no connection>";
  platform::SendAll(socket, request);
  if (halfClose) platform::ShutdownSend(socket);
  std::string answer;
  char buffer[4096];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

// How many of the sockets from first on the server has closed unanswered
// (it refused them a slot): counted until it reaches the expected number
// (the server takes a moment to reach them all) or 10 s pass, and once more
// a little later, so too many shows.
inline int ClosedAmong(std::vector<platform::Socket>& sockets, size_t first, int expected) {
  auto count = [&] {
    int closed = 0;
    for (size_t i = first; i < sockets.size(); ++i) {
      char byte;
      if (!sockets[i].Valid() || platform::ReceiveWithin(sockets[i], &byte, 1, 0) == 0) ++closed;
    }
    return closed;
  };
  for (int waited = 0; waited < 10000 && count() < expected; waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return count();
}

struct Answer {
  std::string status;  // "200 OK"
  std::string head;
  std::string body;
};

inline Answer Parse(const std::string& raw) {
  Answer answer;
  size_t end = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, end == std::string::npos ? raw.size() : end + 4);
  if (end != std::string::npos) answer.body = raw.substr(end + 4);
  size_t lineEnd = raw.find("\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) == 0 && lineEnd != std::string::npos) answer.status = raw.substr(9, lineEnd - 9);
  return answer;
}

inline Answer Request(std::uint16_t port, const std::string& method, const std::string& target,
                      const std::string& extraHeaders = "", const std::string& body = "",
                      const std::string& fromAddress = std::string()) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders;
  if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n" + body;
  return Parse(RawExchange(port, request, false, fromAddress));
}

// The page key of the resident on the port: what GET / from loopback, as a
// navigation of the person's browser, finds at the head of the page; empty
// when the page carries none.
inline std::string PageKey(std::uint16_t port) {
  const std::string body = Request(port, "GET", "/").body;
  const std::string before = "<meta name=\"mw-page-key\" content=\"";
  const size_t at = body.find(before);
  if (at == std::string::npos) return std::string();
  const size_t start = at + before.size();
  return body.substr(start, body.find('"', start) - start);
}

// The headers of a request of the person's own page: this server's Origin
// and the page key.
inline std::string OwnPageHeaders(std::uint16_t port) {
  return "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\nX-Mrw-Page-Key: " + PageKey(port) + "\r\n";
}

// A temporary folder as data root ("<folder>/data") and current folder (the
// workspace root is fixed at its first use, so make it before anything asks
// for it); removed at the end.
class TempRoot {
 public:
  TempRoot() {
    char pattern[] = "/tmp/mw_test_XXXXXX";
    root_ = mkdtemp(pattern);
    SetDataRootOverride(root_ + "/data");
    if (chdir(root_.c_str()) != 0) root_.clear();
  }
  ~TempRoot() {
    SetDataRootOverride("");
    if (!root_.empty()) std::system(("rm -rf '" + root_ + "'").c_str());
  }
  const std::string& path() const { return root_; }

 private:
  std::string root_;
};

// A temporary root and a server started on a free port, up once /health
// answers.
class ServerEnvironment {
 public:
  ServerEnvironment() {
    port_ = FreePort();
    StartServer(port_);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (Parse(RawExchange(port_, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")).status == "200 OK") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  std::uint16_t port() const { return port_; }
  const std::string& root() const { return root_.path(); }

 private:
  TempRoot root_;
  std::uint16_t port_ = 0;
};

// One server per test process (ctest runs every test in a process of its
// own; a whole-binary run shares it).
inline ServerEnvironment& Shared() {
  static ServerEnvironment environment;
  return environment;
}

}  // namespace testing_server
