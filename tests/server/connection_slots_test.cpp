#include "server/connection_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// One outside slot per party: each row takes a slot for a peer after the
// rows above it did, and says whether the peer's party still had one.
TEST(ConnectionSlots, OutsidePeersAreCountedByAddressBlock) {
  struct Row {
    const char* address;
    bool taken;
  };
  const std::vector<Row> rows = {
      {"203.0.113.7", true},
      {"::ffff:203.0.113.7", false},  // the same IPv4 host written as IPv6
      {"203.0.113.8", true},          // the next IPv4 address is another party
      {"2001:db8:1:2::1", true},
      {"2001:db8:1:2:ffff::9", false},  // another host of the same /64
      {"2001:db8:1:3::1", true},        // another /64
  };
  ConnectionSlots slots({100, 100, 1});
  for (const Row& row : rows) EXPECT_EQ(slots.Take(false, row.address), row.taken) << row.address;

  // A slot given back under any spelling of the party frees the party.
  slots.Give(false, "2001:db8:1:2::1");
  EXPECT_TRUE(slots.Take(false, "2001:db8:1:2::abcd"));
  slots.Give(false, "::ffff:203.0.113.7");
  EXPECT_TRUE(slots.Take(false, "203.0.113.7"));
}

TEST(ConnectionSlots, OutsideTotalLeavesRoomForLoopback) {
  ConnectionSlots slots({3, 2, 2});
  EXPECT_TRUE(slots.Take(false, "203.0.113.1"));
  EXPECT_TRUE(slots.Take(false, "203.0.113.2"));
  EXPECT_FALSE(slots.Take(false, "203.0.113.3"));  // outside share full
  EXPECT_TRUE(slots.Take(true, "127.0.0.1"));
  EXPECT_FALSE(slots.Take(true, "127.0.0.1"));  // every slot taken
  slots.Give(true, "127.0.0.1");
  slots.Give(false, "203.0.113.1");
  EXPECT_TRUE(slots.Take(false, "203.0.113.3"));
}
