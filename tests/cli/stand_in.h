// A small HTTP stand-in on a free loopback port for client tests: it
// answers every request with one canned answer (or stays silent, or closes
// at once) and counts the requests it saw.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "../server/test_server.h"
#include "named_resident.h"
#include "platform/net.h"
#include "server/server.h"
#include "support/roots.h"

namespace testing_client {

using testing_server::FreePort;
using testing_server::TempRoot;

inline std::string HttpAnswerText(const std::string& status, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class StandIn {
 public:
  enum class Mode { kAnswer, kSilent, kCloseAfterRequest, kRespond };
  // For kRespond: the answer to one request; setting stop closes the
  // listener after this answer, so the port goes quiet.
  using Responder = std::function<std::string(const std::string& request, bool& stop)>;

  StandIn(Mode mode, std::string answer = "") : mode_(mode), answer_(std::move(answer)) { Open(); }
  explicit StandIn(Responder responder) : mode_(Mode::kRespond), responder_(std::move(responder)) { Open(); }

  void Open() {
    listener_ = platform::BindListener(0, nullptr);
    platform::Listen(listener_, nullptr);
    port_ = platform::LocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandIn() {
    if (!stopped_) platform::ShutdownBoth(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int requests() const { return requests_.load(); }
  std::string lastRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
  }

 private:
  void Serve() {
    for (;;) {
      platform::AcceptedConnection accepted = platform::Accept(listener_);
      if (!accepted.socket.Valid()) {
        if (accepted.transient) continue;
        return;  // the listener was shut down
      }
      std::string request;
      char buffer[4096];
      platform::SetReceiveTimeout(accepted.socket, 2000);
      while (request.find("\r\n\r\n") == std::string::npos) {
        long n = platform::Receive(accepted.socket, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = request;
      }
      ++requests_;
      if (mode_ == Mode::kAnswer) platform::SendAll(accepted.socket, answer_);
      if (mode_ == Mode::kSilent) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      if (mode_ == Mode::kRespond) {
        bool stop = false;
        platform::SendAll(accepted.socket, responder_(request, stop));
        if (stop) {
          stopped_ = true;
          listener_.Close();
          return;
        }
      }
    }
  }

  Mode mode_;
  std::string answer_;
  Responder responder_;
  std::atomic<bool> stopped_{false};
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::string last_;  // guarded by mutex_
};

// An in-process resident: the server on a free port, named in the data
// root's record as this process, up once /health answers.
inline std::uint16_t StartInProcessServer() {
  std::uint16_t port = FreePort();
  NameAsResident(DataRoot(), port);
  StartServer(port);
  for (int i = 0; i < 200; ++i) {
    platform::Socket socket = platform::ConnectLoopback(port, 200);
    if (socket.Valid()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return port;
}

}  // namespace testing_client
