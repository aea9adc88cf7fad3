#include "platform/interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace platform {

std::vector<InterfaceAddress> Ipv4InterfaceAddresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress address;
    address.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    address.up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    std::memcpy(address.ipv4.data(), &inet->sin_addr.s_addr, 4);  // network order: first octet first
    found.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace platform
