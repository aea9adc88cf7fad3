// Who may hold one more connection slot. Loopback peers are limited only by
// the total; peers outside loopback hold at most a part of the slots, in
// total and per party. A party is an address block (platform::AddressBlock:
// an IPv4 address, an IPv6 /64), like every other per-address bound, so a
// host with a whole /64 cannot fill the outside slots by moving addresses.
//
// Not thread-safe: the owner guards it with its own lock.
#pragma once

#include <map>
#include <string>

struct SlotLimits {
  int connections;        // served at once, all peers together
  int outside;            // of those, from peers outside loopback
  int outsidePerAddress;  // from any one outside address block
};

class ConnectionSlots {
 public:
  explicit ConnectionSlots(SlotLimits limits) : limits_(limits) {}

  // Takes a slot for a peer at address; false when its class has none free.
  bool Take(bool loopback, const std::string& address);
  // Gives back a slot that Take gave for the same peer.
  void Give(bool loopback, const std::string& address);

 private:
  const SlotLimits limits_;
  int served_ = 0;
  int outsideServed_ = 0;
  std::map<std::string, int> outsideByBlock_;
};
