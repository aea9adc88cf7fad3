#include "server/connection_slots.h"

#include "platform/net.h"

bool ConnectionSlots::Take(bool loopback, const std::string& address) {
  if (served_ >= limits_.connections) return false;
  if (!loopback) {
    if (outsideServed_ >= limits_.outside) return false;
    int& fromBlock = outsideByBlock_[platform::AddressBlock(address)];
    if (fromBlock >= limits_.outsidePerAddress) return false;
    ++fromBlock;
    ++outsideServed_;
  }
  ++served_;
  return true;
}

void ConnectionSlots::Give(bool loopback, const std::string& address) {
  --served_;
  if (loopback) return;
  --outsideServed_;
  auto entry = outsideByBlock_.find(platform::AddressBlock(address));
  if (entry != outsideByBlock_.end() && --entry->second == 0) outsideByBlock_.erase(entry);
}
