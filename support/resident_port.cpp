#include "support/resident_port.h"

#include <atomic>

namespace {

std::atomic<std::uint32_t> gResidentPort{9999};

}  // namespace

void SetResidentPort(std::uint32_t port) { gResidentPort.store(port); }

std::uint32_t ResidentPort() { return gResidentPort.load(); }
