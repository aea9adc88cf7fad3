// Memory management through a real resident and a WebSocket chat client: the
// enrol phrase, the check (the watcher's pass shortened through the
// environment), a high reading answered with the drill.
#include <gtest/gtest.h>

#include "../cli/chat_resident.h"
#include "support/disk_io.h"

namespace {

TEST(MemMgmtEndToEnd, EnrolThenAHighReadingGetsTheDrill) {
  testing_chat::ChatResident resident({"MW_TEST_MEMMGMT_PASS_MS=300"});
  testing_chat::ChatPeer scout(resident.port());
  scout.Join("scout");
  ASSERT_TRUE(scout.Until("\"type\":\"joined\"")) << scout.All();
  scout.Say("  ENROLL memory_management\t");
  ASSERT_TRUE(scout.Until("mw memory management: ENROLLED.")) << scout.All();
  EXPECT_TRUE(scout.Seen("\"kind\":\"dm\",\"from\":\"mw\",\"to\":\"scout\"")) << scout.All();
  ASSERT_TRUE(scout.Until("MEMCHECK (mw memory management)")) << scout.All();
  scout.Say("I am at context: 42%");
  ASSERT_TRUE(scout.Until("your context is filling")) << scout.All();
  scout.Say("Memory Ready");
  ASSERT_TRUE(scout.Until("/compact Preserve all relevant data.")) << scout.All();
  std::string list;
  EXPECT_TRUE(ReadFileBytes(resident.Path(".Marrowin/memmgmt.cfg"), list));
  EXPECT_EQ(list, "scout\r\n");
}

}  // namespace
