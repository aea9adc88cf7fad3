// The TCP port of the resident this process is, or talks to: the front end
// sets it from "--port" before any other thread runs, and it is only read
// afterwards (help texts name it). 9999 until set.
#pragma once

#include <cstdint>

void SetResidentPort(std::uint32_t port);
std::uint32_t ResidentPort();
