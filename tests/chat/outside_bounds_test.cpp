// What an outside peer may multiply, in process: the join gate's delays per
// address, a connection's message allowance, the settings that bound them,
// and the phrase table, whose every row acts for a local speaker and for
// no outside one.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <set>

#include "../server/ws_pair.h"
#include "chat/channels.h"
#include "chat/join_gate.h"
#include "chat/line_phrases.h"
#include "chat/outside_bounds.h"
#include "chat_workspace.h"
#include "memory/memory_management.h"
#include "support/chat_mutex.h"
#include "support/roots.h"

using namespace std::chrono_literals;
using Clock = JoinGate::Clock;

namespace {

// How long after t0 a turn lies, in whole milliseconds.
long long GateWaitMs(const JoinGate::Turn& turn, Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(turn.at - t0).count();
}

// A ceiling for every address so high that it never shows.
constexpr int kNoCeiling = 1000000000;

}  // namespace

// Wrong passwords from one address space its checks out, doubling from a
// quarter second to the longest wait; attempts beyond it are refused
// unread; other addresses and a right password are untouched; a quiet
// quarter hour forgets.
TEST(JoinGate, FailuresSlowTheirAddressOnly) {
  const Clock::time_point t0 = Clock::now();
  const auto longest = 2s;
  // The turns a queue of attempts gets after n failures: each one the
  // current delay behind the one before, none past the longest wait.
  struct Case {
    int failuresBefore;
    std::chrono::milliseconds delay;
  } cases[] = {{0, 0ms}, {1, 250ms}, {2, 500ms}, {3, 1000ms}, {4, 2000ms}, {5, 2000ms}, {9, 2000ms}};
  for (const Case& c : cases) {
    JoinGate gate;
    for (int i = 0; i < c.failuresBefore; ++i) gate.Refused("10.0.0.9", t0, longest);
    const JoinGate::Turn next = gate.Take("10.0.0.9", t0, longest, kNoCeiling);
    ASSERT_TRUE(next.granted) << c.failuresBefore;
    EXPECT_EQ(GateWaitMs(next, t0), c.delay.count()) << c.failuresBefore;
    // The next attempt queues the same delay behind, or is refused unread
    // when that lies past the longest wait.
    const JoinGate::Turn after = gate.Take("10.0.0.9", t0, longest, kNoCeiling);
    EXPECT_EQ(after.granted, 2 * c.delay <= longest) << c.failuresBefore;
    if (after.granted) {
      EXPECT_EQ(GateWaitMs(after, t0), (2 * c.delay).count());
    } else {
      EXPECT_EQ(after.refusal, JoinGate::Turn::kAddress);
    }
    EXPECT_EQ(GateWaitMs(gate.Take("10.0.0.8", t0, longest, kNoCeiling), t0), 0) << "another address waits for nobody";
  }
  // A quiet quarter hour, or a right password, starts afresh.
  JoinGate gate;
  for (int i = 0; i < 5; ++i) gate.Refused("10.0.0.1", t0, longest);
  const Clock::time_point later = t0 + JoinGate::kForgetAfter + 3s;
  EXPECT_EQ(GateWaitMs(gate.Take("10.0.0.1", later, longest, kNoCeiling), later), 0);
  gate.Refused("10.0.0.2", t0, longest);
  gate.Accepted("10.0.0.2");
  EXPECT_EQ(GateWaitMs(gate.Take("10.0.0.2", t0, longest, kNoCeiling), t0), 0);
}

// Past kMostTracked addresses nothing is forgotten to make room (a full
// table once dropped the quietest, which was never slowed again): the ones
// remembered stay slowed, and every further address shares one entry, so
// those are slowed together, whichever of them guessed.
TEST(JoinGate, AFullTableForgetsNoAddress) {
  JoinGate gate;
  const Clock::time_point t0 = Clock::now();
  for (std::size_t i = 0; i < JoinGate::kMostTracked; ++i)
    gate.Refused("a" + std::to_string(i), t0 + std::chrono::milliseconds(i), 4s);
  EXPECT_GT(GateWaitMs(gate.Take("a0", t0, 4s, kNoCeiling), t0), 0) << "the quietest stays";
  for (int i = 0; i < 3; ++i) gate.Refused("past" + std::to_string(i), t0, 4s);
  EXPECT_GT(GateWaitMs(gate.Take("a0", t0, 4s, kNoCeiling), t0), 0);
  const JoinGate::Turn fresh = gate.Take("never-guessed", t0, 4s, kNoCeiling);
  EXPECT_GE(GateWaitMs(fresh, t0), 1000) << "an address past the table waits with the others past it";
  gate.Accepted("past1");
  EXPECT_GT(GateWaitMs(gate.Take("past2", t0, 4s, kNoCeiling), t0), 1000) << "one right password clears no other";
}

// 3,000 addresses (which once got 873 compared guesses a second) each try
// every 100 ms for a minute, every compared guess wrong: all of them
// together get chat.joinguesses compared a second, the rest refused unread
// as every address's; and the log has one line a second however many
// there were, naming the busiest addresses.
TEST(JoinGate, GuessesFromEveryAddressAreHeldToTheCeiling) {
  JoinGate gate;
  const Clock::time_point t0 = Clock::now();
  long compared = 0, unread = 0, everyAddress = 0;
  int lines = 0;
  long logged = 0;
  for (int step = 0; step <= 600; ++step) {
    const Clock::time_point now = t0 + std::chrono::milliseconds(100 * step);
    for (int address = 0; address < 3000; ++address) {
      const std::string name = "10.2." + std::to_string(address / 250) + "." + std::to_string(address % 250);
      const JoinGate::Turn turn = gate.Take(name, now, 4s, 10);
      if (!turn.granted) {
        ++unread;
        if (turn.refusal == JoinGate::Turn::kEveryAddress) ++everyAddress;
        continue;
      }
      ++compared;
      gate.Refused(name, turn.at, 4s);
    }
    if (std::optional<std::string> line = gate.Summary(now)) {
      ++lines;
      const std::size_t count = line->find(" wrong chat password");
      if (count != std::string::npos) logged += std::stol(line->substr(6, count - 6));
      EXPECT_NE(line->find("more refused unread"), std::string::npos) << *line;
    }
  }
  EXPECT_LE(compared, 10 * 64 + 1);
  EXPECT_GE(compared, 10 * 60);
  EXPECT_GT(everyAddress, unread / 2);
  EXPECT_LE(lines, 61);
  EXPECT_GE(logged, compared - 10 * 5) << "every compared guess is counted in a line, the last ones aside";
}

// The summary: the first line at once, then at most one a second with the
// counts since the last; addresses busiest first, at most five named.
TEST(JoinGate, OneSummaryLineASecond) {
  JoinGate gate;
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(gate.Summary(t0), std::nullopt) << "nothing to say";
  for (int i = 1; i <= 7; ++i) gate.Refused("10.0.0." + std::to_string(i), t0, 4s);
  gate.Refused("10.0.0.6", t0, 4s);
  gate.Refused("10.0.0.6", t0, 4s);
  gate.Refused("10.0.0.3", t0, 4s);
  EXPECT_EQ(gate.Summary(t0), "chat: 10 wrong chat passwords from 7 addresses (10.0.0.6: 3, 10.0.0.3: 2, 10.0.0.1: 1, "
                              "10.0.0.2: 1, 10.0.0.4: 1, and 2 more)");
  gate.Refused("10.0.0.1", t0 + 100ms, 4s);
  for (int i = 0; i < 3; ++i) gate.Take("10.0.0.1", t0 + 100ms, 1s, kNoCeiling);
  EXPECT_EQ(gate.Summary(t0 + 500ms), std::nullopt);
  EXPECT_EQ(gate.Summary(t0 + 1s), "chat: 1 wrong chat password from 1 address (10.0.0.1: 1); 1 more refused unread");
  EXPECT_EQ(gate.Summary(t0 + 3s), std::nullopt);
}

// A block's bucket: a burst of the rate, then one per refill's worth of
// time; it belongs to the block, so nothing a connection does refills it.
// The total bounds every block together: many blocks each within their own
// rate are refused once all of them have sent the total.
TEST(OutsideLineBudget, PerBlockAndInTotal) {
  OutsideLineBudget budget;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(budget.Take("10.0.0.1", 6, 100, t0), std::nullopt) << i;
  const std::optional<std::string> over = budget.Take("10.0.0.1", 6, 100, t0);
  ASSERT_TRUE(over);
  EXPECT_NE(over->find("may send 6 a minute (chat.outsidelines)"), std::string::npos) << *over;
  EXPECT_TRUE(budget.Take("10.0.0.1", 6, 100, t0 + 9s)) << "not yet a refill's worth";
  EXPECT_EQ(budget.Take("10.0.0.1", 6, 100, t0 + 11s), std::nullopt);
  EXPECT_TRUE(budget.Take("10.0.0.1", 6, 100, t0 + 11s));
  EXPECT_EQ(budget.Take("10.0.0.2", 6, 100, t0 + 11s), std::nullopt) << "another block has its own";

  // 40 blocks at 3 a minute each against a total of 50: the total holds.
  OutsideLineBudget many;
  int taken = 0;
  std::optional<std::string> refusal;
  for (int block = 0; block < 40; ++block)
    for (int i = 0; i < 3; ++i) {
      std::optional<std::string> answer = many.Take("10.1.0." + std::to_string(block), 3, 50, t0);
      if (answer) refusal = answer;
      else ++taken;
    }
  EXPECT_EQ(taken, 50);
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("may send 50 a minute (chat.outsidetotal)"), std::string::npos) << *refusal;
  // A minute later the total is full again, and so is every block.
  EXPECT_EQ(many.Take("10.1.0.0", 3, 50, t0 + 61s), std::nullopt);
}

// Thousands of blocks each sending once keep only the buckets that have
// not refilled: after a quiet minute a new block finds the old ones swept,
// and a block that was swept starts full, as it would have been.
TEST(OutsideLineBudget, RefilledBlocksAreForgottenSafely) {
  OutsideLineBudget budget;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 3000; ++i) budget.Take("b" + std::to_string(i), 2, 4096, t0);
  for (int i = 0; i < 3000; ++i) EXPECT_EQ(budget.Take("c" + std::to_string(i), 2, 4096, t0 + 61s), std::nullopt);
  EXPECT_EQ(budget.Take("b7", 2, 4096, t0 + 61s), std::nullopt);
  EXPECT_EQ(budget.Take("b7", 2, 4096, t0 + 61s), std::nullopt);
  EXPECT_TRUE(budget.Take("b7", 2, 4096, t0 + 61s)) << "a swept block is not given more than its rate";
}

TEST(OutsideBounds, SettingsAndTheirRanges) {
  chat_test::Workspace();
  const std::string config = MainConfigPath();
  std::filesystem::create_directories(std::filesystem::path(config).parent_path());
  // chat.outsidechannels is no longer read: it changes nothing.
  const OutsideChatBounds defaults;
  struct Case {
    const char* lines;
    OutsideChatBounds want;
  } cases[] = {
      {"", defaults},
      {"chat.outsidechannels = 0\nchat.outsidelines=5\nCHAT.JoinFailDelay = 60\nchat.outsidetotal = 7\n"
       "chat.outsidemessage = 512\nchat.outsideheld = 65536\nchat.outsidelog = 1073741824\nchat.joinguesses = 1000\n",
       {5, 7, 512, 65536, 1 << 30, 1000, 60}},
      {"chat.outsidechannels = -1\nchat.outsidelines=0\nchat.joinfaildelay = 61\nchat.outsidetotal = 0\n"
       "chat.outsidemessage = 511\nchat.outsideheld = 65535\nchat.outsidelog = 1073741825\nchat.joinguesses = 0\n",
       defaults},
      {"chat.outsidechannels = 99999\nchat.outsidelines=1x\nchat.joinfaildelay =\nchat.outsidetotal = 9999\n"
       "chat.outsidemessage = 65537\nchat.outsideheld = 268435457\nchat.outsidelog = 16k\nchat.joinguesses = 1001\n",
       defaults},
  };
  for (const Case& c : cases) {
    chat_test::WriteFile(config, c.lines);
    const OutsideChatBounds got = LoadOutsideChatBounds();
    EXPECT_EQ(got.linesPerMinute, c.want.linesPerMinute) << c.lines;
    EXPECT_EQ(got.totalPerMinute, c.want.totalPerMinute) << c.lines;
    EXPECT_EQ(got.messageBytes, c.want.messageBytes) << c.lines;
    EXPECT_EQ(got.heldBytes, c.want.heldBytes) << c.lines;
    EXPECT_EQ(got.logBytes, c.want.logBytes) << c.lines;
    EXPECT_EQ(got.guessesPerSecond, c.want.guessesPerSecond) << c.lines;
    EXPECT_EQ(got.joinFailDelaySeconds, c.want.joinFailDelaySeconds) << c.lines;
  }
  std::filesystem::remove(config);
}

namespace {

// What a phrase can change: the channel's records, the speaker's name, the
// enrolled names on disk, and what the speaker's connection received.
struct PhraseTrace {
  std::uint64_t seq;
  std::string name;
  std::string enrolled;
};

PhraseTrace TraceOf(const Channel& channel, const ChatClient& client) {
  return {channel.seq, client.name, chat_test::ReadFile(WorkspaceRoot() + "/.Marrowin/memmgmt.cfg")};
}

}  // namespace

// Every row of the phrase table, said by a speaker through either door:
// from outside (or on an outside peer's behalf) it changes nothing and
// consumes nothing; from a local speaker it acts. A row the test does not
// know fails it.
TEST(LinePhrases, EveryPhraseActsForLocalSpeakersOnly) {
  chat_test::Workspace();
  const std::set<std::string> known = {"duty callsign", "firmware boot", "memory enrolment", "memory answer"};
  for (const LinePhrase& phrase : LinePhrases())
    EXPECT_EQ(known.count(phrase.name), 1u) << "no case for the phrase '" << phrase.name << "'";
  int round = 0;
  for (const LinePhrase& phrase : LinePhrases()) {
    for (const bool websocket : {true, false}) {
      for (const bool outside : {true, false}) {
        const std::string channelName = "phr" + std::to_string(round);
        const std::string name = "anon-phr" + std::to_string(round++);
        ws_test::JoinedPair pair(channelName);
        std::unique_lock<std::mutex> lock(ChatMutex);
        pair.client().name = name;
        Channel& channel = GetOrCreateChannel(channelName);
        if (phrase.name == std::string("memory answer")) {
          // The answer is one only to a check the watcher sent.
          EnrollMemoryManagement(name);
          lock.unlock();
          RunMemMgmtWatcherPass();
          lock.lock();
        }
        const PhraseTrace before = TraceOf(channel, pair.client());
        const std::string text = phrase.sample;
        const bool consumed =
            RunLinePhrases(LineSpeaker{name, channel, websocket ? &pair.client() : nullptr, outside}, text, text);
        const PhraseTrace after = TraceOf(channel, pair.client());
        const std::string what = std::string(phrase.name) + (websocket ? " over WebSocket" : " by the router") +
                                 (outside ? " from outside" : " from here");
        if (outside) {
          EXPECT_FALSE(consumed) << what;
          EXPECT_EQ(after.seq, before.seq) << what;
          EXPECT_EQ(after.name, before.name) << what;
          EXPECT_EQ(after.enrolled, before.enrolled) << what;
          // Nothing was pushed to the speaker: the next frame is one the
          // test pushes now.
          pair.client().PushText(Event::kChatError, "{\"type\":\"error\",\"error\":\"mark\"}");
          lock.unlock();
          EXPECT_EQ(pair.NextPayload(), "{\"type\":\"error\",\"error\":\"mark\"}") << what;
        } else {
          EXPECT_EQ(consumed, phrase.consumes) << what;
          EXPECT_TRUE(after.seq != before.seq || after.enrolled != before.enrolled || phrase.consumes) << what;
        }
      }
    }
  }
}
