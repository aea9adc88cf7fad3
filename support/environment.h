// Environment variables and the machine readings the stores rely on.
#pragma once

#include <cstdint>
#include <string>

// The variable's value, or "" when it is not set.
std::string GetEnvOrEmpty(const std::string& name);

// Free physical memory in bytes (what can be allocated without swapping);
// 0 when it cannot be read.
std::uint64_t AvailablePhysicalMemory();
