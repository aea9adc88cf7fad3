// A program that is not a resident holding a given loopback port: it never
// accepts (connections wait unanswered in its backlog, as with a frozen
// process), or it accepts each connection and closes it at once. For tests
// that take the port of a resident they killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/net.h"
#include "tests/platform/process_scan.h"

namespace testing_mw {

class PortSquatter {
 public:
  enum class Mode { kSilent, kCloseAtOnce };
  PortSquatter(std::uint16_t port, Mode mode) {
    // A killed resident's listener goes with it; the port is free once the
    // kernel has closed it.
    testing_proc::Eventually(
        [&] {
          listener_ = platform::BindListener(port, platform::ListenAddress::kLoopbackIpv4, nullptr);
          return listener_.Valid() && platform::Listen(listener_, nullptr);
        },
        std::chrono::seconds(30));
    if (mode == Mode::kCloseAtOnce && listener_.Valid()) {
      thread_ = std::thread([this] {
        for (;;) {
          platform::AcceptedConnection accepted = platform::Accept(listener_);
          if (!accepted.socket.Valid() && !accepted.transient) return;  // shut down
        }
      });
    }
  }
  ~PortSquatter() {
    platform::ShutdownBoth(listener_);
    if (thread_.joinable()) thread_.join();
    listener_.Close();
  }
  PortSquatter(const PortSquatter&) = delete;
  PortSquatter& operator=(const PortSquatter&) = delete;

  bool Holds() const { return listener_.Valid(); }

 private:
  platform::Socket listener_;
  std::thread thread_;
};

}  // namespace testing_mw
