#include "support/environment.h"

#include "platform/env.h"
#include "platform/memory.h"

std::string GetEnvOrEmpty(const std::string& name) { return platform::GetEnv(name).value_or(""); }

std::uint64_t AvailablePhysicalMemory() { return platform::MemAvailableBytes(); }
