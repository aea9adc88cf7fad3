#include "support/served_port.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> gServedPort{0};

}  // namespace

void SetServedPort(std::uint32_t port) { gServedPort.store(port); }

std::uint32_t ServedPort() { return gServedPort.load(); }
