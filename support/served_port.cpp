#include "support/served_port.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> gServedPort{0};
std::atomic<std::uint32_t> gNamedPort{0};

}  // namespace

void SetServedPort(std::uint32_t port) { gServedPort.store(port); }

std::uint32_t ServedPort() { return gServedPort.load(); }

void SetNamedPort(std::uint32_t port) { gNamedPort.store(port); }

std::uint32_t OwnResidentPort() {
  const std::uint32_t served = gServedPort.load();
  return served != 0 ? served : gNamedPort.load();
}
