// Seats whose answers name each other stop after the bound, through the
// real mw: two bots on the built bridge and claude_code adapter, and in
// place of "claude" an agent that signs off naming the other seat ("done,
// over to beta"), as real agents do. A person's line sets them going; after
// three seat lines in a row the one named next says once that it stops, and
// nothing runs until a person speaks again.
#include <gtest/gtest.h>

#include <string>

#include "../platform/process_scan.h"
#include "agent_resident.h"
#include "stand_in_claude.h"

namespace {

using stand_in::ChatClientSocket;

// Counts its runs per seat; a PING is answered to the asker alone.
constexpr const char* kHandingOnAgent = R"(#!/bin/sh
case "$2" in *PING*) echo pong; exit 0;; esac
echo run >> "$AGENT_DIR/runs.$MW_WORKER_BOT"
case "$MW_WORKER_BOT" in alpha) echo "done, over to beta";; *) echo "done, over to alpha";; esac
)";

class SeatHops : public AgentResident {
 protected:
  SeatHops() { Boot(kHandingOnAgent); }
  static int Count(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }
  int Runs(const std::string& seat) const { return Count(testing_proc::ReadAll(tmp_.path() + "/runs." + seat), "run"); }
  std::string Log() const { return testing_proc::ReadAll(world_.conf() + "/.Marrowin/chatlogs/dev.log"); }
  // Each seat answers its prompts in order: once it has answered a PING
  // sent now, every prompt it had before is done.
  void Settle(ChatClientSocket& person, const std::string& seat) {
    person.Send("dm\n" + seat + "\nPING");
    EXPECT_NE(person.WaitFor("\"from\":\"" + seat + "\",\"to\":\"alice\",\"text\":\"pong\""), "") << seat;
  }
};

TEST_F(SeatHops, SeatsNamingEachOtherStopAfterTheBoundAndAPersonsLineStartsThemAgain) {
  ChatClientSocket alice(port_);
  alice.Send("join\nalice\ndev\n");
  ASSERT_NE(alice.WaitFor("\"type\":\"joined\""), "");
  ASSERT_NO_FATAL_FAILURE(SpawnBot("alpha", "dev"));
  ASSERT_NO_FATAL_FAILURE(SpawnBot("beta", "dev"));
  ASSERT_TRUE(alice.WaitForAll({"alpha joined", "beta joined"}));

  // alpha (the person's), beta, alpha, beta (three seat lines): beta's
  // fourth line names alpha, which says it stops.
  alice.Send("msg\nalpha, go");
  const std::string notice = alice.WaitFor("stops answering seats");
  EXPECT_TRUE(stand_in::Contains(notice, "\"from\":\"alpha\",\"text\":\"alpha stops answering seats here: 3 seat lines"))
      << notice;
  Settle(alice, "alpha");
  Settle(alice, "beta");
  EXPECT_EQ(Runs("alpha"), 2);
  EXPECT_EQ(Runs("beta"), 2);
  EXPECT_EQ(Count(Log(), "stops answering seats"), 1);
  EXPECT_TRUE(stand_in::Contains(Log(), "\"from\":\"beta\",\"text\":\"done, over to alpha\",\"hop\":4}"));

  // A person's line starts them again, for as many hops.
  alice.Send("msg\nbeta, once more");
  EXPECT_TRUE(stand_in::Contains(alice.WaitFor("stops answering seats"), "\"from\":\"beta\",\"text\":\"beta stops"));
  Settle(alice, "alpha");
  Settle(alice, "beta");
  EXPECT_EQ(Runs("alpha"), 4);
  EXPECT_EQ(Runs("beta"), 4);
  EXPECT_EQ(Count(Log(), "stops answering seats"), 2);
}

}  // namespace
