// The TCP port this process's resident serves on, for texts that send a
// person to its pages; 0 while the process serves none (the local road, a
// test). Set once by the server start; read from any thread.
#pragma once

#include <cstdint>

void SetServedPort(std::uint32_t port);
std::uint32_t ServedPort();
