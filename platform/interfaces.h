// The machine's network interfaces as getifaddrs lists them: what the
// scanner needs to find the local network it may look at.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of one interface.
struct InterfaceAddress {
  std::string name;                   // "eth0", "lo"
  bool up = false;                    // administratively up and running (carrier)
  bool loopback = false;              // the software loopback interface
  std::array<std::uint8_t, 4> ipv4{};  // the address, first octet first
};

// Every IPv4 address of every interface, in the order getifaddrs gives
// them; empty when the query fails.
std::vector<InterfaceAddress> Ipv4InterfaceAddresses();

}  // namespace platform
