// A real resident whose chat is open to the network against an outside
// peer (a client bound to 127.0.0.2, MW_TEST_NARROW_LOOPBACK=1) that
// guesses the password, multiplies lines, or says the phrases that act on
// this machine: guesses are slow, end their connection and are logged;
// lines are bounded by settings; no phrase acts (the channels it may be in
// are outside_channels_e2e_test.cpp's).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <filesystem>
#include <thread>
#include <vector>

#include "chat/line_phrases.h"
#include "open_chat_peers.h"
#include "tests/platform/process_scan.h"

using open_chat::Contains;
using open_chat::kPassword;
using open_chat::Peer;
using open_chat::ReadFile;
using open_chat::Resident;
using Clock = std::chrono::steady_clock;

namespace {

// How often the text holds the part.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// One outside connection that pipelines `guesses` joins with wrong
// passwords in one send, then reads until the server ends it: how many
// refusals it was sent.
int GuessAndCount(std::uint16_t port, int guesses) {
  ws_test::Client client(port, ws_test::HandshakeRequest(), "", "127.0.0.2");
  if (client.ReadHead().rfind("HTTP/1.1 101", 0) != 0) return -1;
  std::string frames;
  for (int i = 0; i < guesses; ++i)
    frames += ws_test::ClientFrame(kWsText, "join\nguesser\ngeneral\n\nwrong" + std::to_string(i));
  client.Send(frames);
  int refusals = 0;
  for (ws_test::Frame frame; (frame = client.Read()).opcode != -1;)
    if (Contains(frame.payload, "\"type\":\"error\"")) ++refusals;
  return refusals;
}

// What the log's summary lines say of password guesses: how many were
// compared (all wrong here), how many refused unread, in how many lines.
struct LoggedGuesses {
  int compared = 0;
  int unread = 0;
  int lines = 0;
};

LoggedGuesses GuessesIn(const std::string& log) {
  LoggedGuesses guesses;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("chat: ", 0) != 0) continue;
    const std::size_t wrong = line.find(" wrong chat password");
    const std::size_t unread = line.find(" refused unread");
    if (wrong == std::string::npos && unread == std::string::npos) continue;
    ++guesses.lines;
    // A line without a count is one guess (as each wrong one was once a line).
    if (wrong != std::string::npos) guesses.compared += wrong == 5 ? 1 : std::stoi(line.substr(6, wrong - 6));
    if (unread != std::string::npos) {
      const std::size_t from = line.rfind(wrong == std::string::npos ? ": " : "; ", unread) + 2;
      guesses.unread += std::stoi(line.substr(from, unread - from));
    }
  }
  return guesses;
}

}  // namespace

// 16 connections from one outside address pipeline 500 wrong joins each
// (8,000 guesses, which once were all checked in about a second): each
// connection is ended after its first, only a handful are compared at all,
// each compared one is a line of the log with the address and without the
// password, and the right password still joins from that address after
// the wait (and at once from another).
TEST(OutsidePeerBounds, PasswordGuessesAreFewSlowAndLogged) {
  Resident resident({});
  ASSERT_TRUE(resident.Healthy());
  const Clock::time_point start = Clock::now();
  std::atomic<int> connections{0}, overOne{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 16; ++i)
    guessers.emplace_back([&] {
      const int refusals = GuessAndCount(resident.port(), 500);
      if (refusals >= 0) ++connections;
      if (refusals > 1) ++overOne;
    });
  for (std::thread& guesser : guessers) guesser.join();
  EXPECT_EQ(connections.load(), 16);
  EXPECT_EQ(overOne.load(), 0) << "a connection was given a second guess";
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));

  std::string log;
  ASSERT_TRUE(testing_proc::Eventually(
      [&] {
        log = resident.Log();
        return GuessesIn(log).compared > 0;
      },
      std::chrono::seconds(30)));
  const int compared = GuessesIn(log).compared;
  EXPECT_GE(compared, 1) << log;
  EXPECT_LE(compared, 16) << log;
  EXPECT_TRUE(Contains(log, "from 1 address (127.0.0.2: ")) << log;
  EXPECT_FALSE(Contains(log, "wrong1")) << "a password in the log";

  // Another address is not slowed; the guessing one joins after its wait.
  Peer elsewhere(resident.port(), "127.0.0.3");
  EXPECT_TRUE(Contains(elsewhere.Join("elsewhere", "general", "", kPassword), "\"type\":\"joined\""));
  Peer rightful(resident.port(), "127.0.0.2");
  EXPECT_TRUE(Contains(rightful.Join("rightful", "general", "", kPassword), "\"type\":\"joined\""));
  // A joined peer's wrong password on a second join ends it too.
  EXPECT_TRUE(Contains(rightful.Join("rightful", "general", "", "nope"), "password required"));
  EXPECT_TRUE(rightful.ClosedWithin(30000));
}

// Guesses from many addresses are held to chat.joinguesses a second for
// all of them together (3,000 addresses once got 873 compared a second),
// every other attempt refused unread with the setting named, and the log
// has a line a second however many there were.
TEST(OutsidePeerBounds, GuessesFromManyAddressesAreHeldToTheCeiling) {
  Resident resident({true, "chat.joinguesses = 4\nchat.joinfaildelay = 2\n", {}});
  ASSERT_TRUE(resident.Healthy());
  constexpr int kAddresses = 200;
  const Clock::time_point start = Clock::now();
  std::atomic<int> next{0}, told{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 25; ++t)
    guessers.emplace_back([&] {
      for (int i; (i = next++) < kAddresses;) {
        Peer guesser(resident.port(), "127.0.0." + std::to_string(2 + i));
        if (Contains(guesser.Join("guesser", "general", "", "wrong"), "(chat.joinguesses = 4 a second)")) ++told;
      }
    });
  for (std::thread& guesser : guessers) guesser.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  LoggedGuesses logged;
  EXPECT_TRUE(testing_proc::Eventually(
      [&] {
        logged = GuessesIn(resident.Log());
        return logged.compared + logged.unread == kAddresses;
      },
      std::chrono::seconds(30)))
      << resident.Log();
  EXPECT_LE(logged.compared, 4 * (seconds + 1) + 1) << seconds << " s";
  EXPECT_GT(logged.unread, 0);
  EXPECT_EQ(told.load(), logged.unread);
  EXPECT_LE(logged.lines, seconds + 3) << resident.Log();
}

// With chat.outsidelines = 5 an outside connection's sixth message in a
// minute (its join was the first) is refused with a clear frame and
// reaches nobody; a loopback member is not bounded.
TEST(OutsidePeerBounds, OutsideLinesAreRateBounded) {
  Resident resident({true, "chat.outsidelines = 5\n", {}});
  ASSERT_TRUE(resident.Healthy());
  Peer local(resident.port());
  ASSERT_TRUE(Contains(local.Join("local", "general", ""), "\"type\":\"joined\""));
  Peer outside(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(outside.Join("stranger", "general", "", kPassword), "\"type\":\"joined\""));
  for (int i = 1; i <= 7; ++i) outside.Say("msg\nline " + std::to_string(i));
  const std::string refusal = "may send 5 a minute (chat.outsidelines); this one was not delivered";
  ASSERT_NE(outside.WaitFor(refusal), "");
  ASSERT_NE(outside.WaitFor(refusal), "") << "the sixth is refused too";
  ASSERT_NE(outside.WaitFor(refusal), "") << "the seventh is refused too";
  // The outside lines were all handled before their refusals went out, so
  // before a local line said now.
  for (int i = 1; i <= 10; ++i) local.Say("msg\nlocal " + std::to_string(i));
  ASSERT_NE(local.WaitFor("\"text\":\"local 10\""), "");
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(local.Saw("\"text\":\"line " + std::to_string(i) + "\"")) << i;
  EXPECT_FALSE(local.Saw("\"text\":\"line 5\""));
  EXPECT_FALSE(local.Saw("\"text\":\"line 6\""));
  EXPECT_FALSE(local.Saw("\"text\":\"line 7\""));
}

namespace {

// One outside connection from the address: joins as the name, says
// `lines` lines (pipelined), then ends. How many of its messages were
// refused as over a rate.
int JoinSayAndLeave(std::uint16_t port, const std::string& from, const std::string& name, int lines) {
  Peer peer(port, from);
  if (!peer.upgraded()) return 0;
  const std::string joined = peer.Join(name, "general", "", kPassword);
  if (Contains(joined, "too many messages")) return 1;
  if (!Contains(joined, "\"type\":\"joined\"")) return 0;
  for (int i = 0; i < lines; ++i) peer.Say("msg\nline of " + name + " " + std::to_string(i));
  // The close is answered once every line before it was handled.
  peer.SendRaw(ws_test::ClientFrame(kWsClose, ""));
  peer.WaitFor("\x01never said");
  return peer.Saw("too many messages") ? 1 : 0;
}

// The messages from outside that the channel took: joins of outside
// names and marked lines in its log.
int OutsideMessagesIn(const std::string& log, const std::string& namePrefix) {
  return CountOf(log, "\"kind\":\"join\",\"from\":\"" + namePrefix) + CountOf(log, "\"outside\":true");
}

}  // namespace

// The allowance belongs to the address, not to the connection: 16 threads
// that reconnect from one address again and again (which once sent 12,780
// lines in 30 s) get chat.outsidelines messages a minute between them, a
// join counted as one; many addresses together get at most
// chat.outsidetotal. The bound is what reaches the channel's log, allowing
// the refill of the time the test took.
TEST(OutsidePeerBounds, LineAllowanceIsPerAddressAndInTotal) {
  struct Case {
    const char* what;
    int addresses;      // 127.0.0.2 and up
    int perMinute;      // the bound that applies
  } cases[] = {{"one address, 16 reconnecting threads", 1, 6}, {"twelve addresses", 12, 20}};
  for (const Case& c : cases) {
    // A resident each: the total is the whole resident's.
    Resident resident({true, "chat.outsidelines = 6\nchat.outsidetotal = 20\nchat.joinguesses = 1000\n", {}});
    ASSERT_TRUE(resident.Healthy());
    const std::string log = resident.world().conf() + "/.Marrowin/chatlogs/general.log";
    const int firstAddress = 2;
    const std::string prefix = "r-";
    const std::string before = ReadFile(log);
    const Clock::time_point start = Clock::now();
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t)
      threads.emplace_back([&, t] {
        for (int again = 0; again < 4; ++again)
          refused += JoinSayAndLeave(resident.port(), "127.0.0." + std::to_string(firstAddress + t % c.addresses),
                                     prefix + std::to_string(t) + "-" + std::to_string(again), 3);
      });
    for (std::thread& thread : threads) thread.join();
    const double minutes = std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count();
    const std::string added = ReadFile(log).substr(before.size());
    const int taken = OutsideMessagesIn(added, prefix);
    EXPECT_GE(taken, std::min(c.perMinute, 6 * c.addresses) - 1) << c.what << "\n" << added;
    EXPECT_LE(taken, c.perMinute + static_cast<int>(minutes * c.perMinute) + 1) << c.what << "\n" << added;
    EXPECT_GT(refused.load(), 0) << c.what;
  }
}

// A joined outside peer's message may be a little more than a chat line:
// 32 connections from one address that each send a long unfinished message
// (which once held 15 MB each, 524 MB in all) are each closed once their
// fragments pass chat.outsidemessage, and the resident's memory barely
// moves. One that stops right past the bound is told why.
TEST(OutsidePeerBounds, JoinedOutsideMessagesStaySmall) {
  Resident resident({true, "chat.outsidelines = 64\nchat.outsidetotal = 256\n", {}});
  ASSERT_TRUE(resident.Healthy());
  const std::uint64_t baseline = resident.Rss();
  std::string burst;  // 64 KiB of continuation frames
  for (int i = 0; i < 64; ++i) burst += ws_test::ClientFrame(kWsContinuation, std::string(1000, 'b'), false);
  std::vector<std::thread> senders;
  std::atomic<int> joined{0}, closed{0};
  for (int i = 0; i < 32; ++i)
    senders.emplace_back([&, i] {
      Peer peer(resident.port(), "127.0.0.2");
      if (!Contains(peer.Join("holder" + std::to_string(i), "general", "", kPassword), "\"type\":\"joined\""))
        return;
      ++joined;
      peer.SendRaw(ws_test::ClientFrame(kWsText, std::string(4000, 'a'), false));
      for (int sent = 0; sent < 64 && peer.SendRaw(burst); ++sent) {
      }
      if (peer.ClosedWithin(30000)) ++closed;
    });
  std::uint64_t peak = 0;
  for (std::thread& sender : senders) {
    peak = std::max(peak, resident.Rss());
    sender.join();
  }
  EXPECT_EQ(joined.load(), 32);
  EXPECT_EQ(closed.load(), 32);
  peak = std::max(peak, resident.Rss());
  EXPECT_LT(peak, baseline + 32 * (1 << 20)) << "baseline " << baseline << " peak " << peak;

  Peer told(resident.port(), "127.0.0.3");
  ASSERT_TRUE(Contains(told.Join("told", "general", "", kPassword), "\"type\":\"joined\""));
  told.SendRaw(ws_test::ClientFrame(kWsText, std::string(4000, 'a'), false) +
               ws_test::ClientFrame(kWsContinuation, std::string(4000, 'b'), false) +
               ws_test::ClientFrame(kWsContinuation, std::string(1000, 'c'), false));
  EXPECT_NE(told.WaitFor("may send 8192 bytes at once (chat.outsidemessage)"), "");
  // A line a little over the chat's cut still goes through.
  Peer sayer(resident.port(), "127.0.0.3");
  ASSERT_TRUE(Contains(sayer.Join("sayer", "general", "", kPassword), "\"type\":\"joined\""));
  sayer.Say("msg\n" + std::string(6000, 'z'));
  EXPECT_NE(sayer.WaitFor(std::string(3000, 'z')), "");
}

// Outside connections share chat.outsideheld for their unfinished
// messages, strangers who have not joined half of it: while one stranger
// holds 40,000 bytes of a pool of 128 KiB, the next one's 40,000 find no
// room (closed, code 1013, naming the setting) before anything of them is
// held, and a joined peer still has room; once the first has gone, there
// is room again. A ping answered shows the server has read what came
// before it.
TEST(OutsidePeerBounds, OutsideConnectionsShareTheHeldBytes) {
  Resident resident({true, "chat.outsideheld = 131072\n", {}});
  ASSERT_TRUE(resident.Healthy());
  const std::string unfinished = ws_test::ClientFrame(kWsText, std::string(40000, 'a'), false);
  auto holds = [&](Peer& peer, const std::string& mark) {
    peer.SendRaw(unfinished + ws_test::ClientFrame(kWsPing, mark));
    return peer.WaitFor(mark) != "";
  };
  auto first = std::make_unique<Peer>(resident.port(), "127.0.0.2");
  ASSERT_TRUE(holds(*first, "first holds"));
  Peer second(resident.port(), "127.0.0.3");
  EXPECT_FALSE(holds(second, "second holds"));
  EXPECT_TRUE(second.Saw("(chat.outsideheld = 131072 bytes): try again later"));
  EXPECT_TRUE(second.ClosedWithin(30000));
  Peer member(resident.port(), "127.0.0.3");
  ASSERT_TRUE(Contains(member.Join("member", "general", "", kPassword), "\"type\":\"joined\""));
  member.SendRaw(ws_test::ClientFrame(kWsText, "msg\n" + std::string(3000, 'm'), false) +
                 ws_test::ClientFrame(kWsContinuation, std::string(3000, 'n'), true));
  EXPECT_NE(member.WaitFor(std::string(500, 'n')), "") << "a joined peer finds room beside the strangers";
  first.reset();
  EXPECT_TRUE(testing_proc::Eventually(
      [&] {
        Peer third(resident.port(), "127.0.0.4");
        return holds(third, "third holds");
      },
      std::chrono::seconds(30)));
}

// What outside lines add to a chat log is bounded by chat.outsidelog: 200
// lines of 3,900 bytes (780 KB) into a channel, or as direct messages,
// leave the log and its rotated part within twice the bound; /chatlog
// reads on across the rotation with the records' numbers in order, and a
// direct-message thread does too.
TEST(OutsidePeerBounds, OutsideLinesRotateTheChatLogs) {
  Resident resident(
      {true, "chat.outsidelines = 4096\nchat.outsidetotal = 4096\nchat.outsidelog = 65536\n", {}});
  ASSERT_TRUE(resident.Healthy());
  const std::string logs = resident.world().conf() + "/.Marrowin/chatlogs/";
  Peer keeper(resident.port());
  ASSERT_TRUE(Contains(keeper.Join("keeper", "general", ""), "\"type\":\"joined\""));
  Peer outside(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(outside.Join("talker", "general", "", kPassword), "\"type\":\"joined\""));
  struct Case {
    const char* verb;
    const char* log;
  } cases[] = {{"msg\n", "general.log"}, {"dm\nkeeper\n", "_dm.log"}};
  for (const Case& c : cases) {
    for (int i = 0; i < 200; ++i) outside.Say(c.verb + std::to_string(i) + " " + std::string(3900, 'x'));
    outside.Say(std::string(c.verb) + "last one");
    ASSERT_NE(keeper.WaitFor("\"text\":\"last one\""), "") << c.verb;
    const std::uint64_t held = ReadFile(logs + c.log).size() + ReadFile(logs + c.log + ".1").size();
    EXPECT_LE(held, 2 * (65536 + 4200)) << c.log;
  }
  const testing_server::Answer tail = resident.Get("/chatlog?channel=general&tail=200");
  ASSERT_EQ(tail.status, "200 OK");
  std::vector<long> seqs;
  for (std::size_t at = tail.body.find("{\"seq\":"); at != std::string::npos; at = tail.body.find("{\"seq\":", at + 1))
    seqs.push_back(std::stol(tail.body.substr(at + 7)));
  EXPECT_GT(seqs.size(), static_cast<std::size_t>(CountOf(ReadFile(logs + "general.log"), "{\"seq\":")))
      << "records from both parts";
  for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);
  const testing_server::Answer thread = resident.Get("/dm/thread?a=talker&b=keeper");
  ASSERT_EQ(thread.status, "200 OK");
  EXPECT_TRUE(Contains(thread.body, "last one"));
  EXPECT_GT(CountOf(thread.body, "\"kind\":\"dm\""), CountOf(ReadFile(logs + "_dm.log"), "\"kind\":\"dm\""))
      << "messages from both parts";
}

// Every phrase of the chat's table, said by an outside peer, acts on
// nothing: no memory-management enrolment (memmgmt.cfg, the DM from "mw"),
// no callsign, no boot texts. The same enrolment from a loopback member
// shows what acting looks like.
TEST(OutsidePeerBounds, OutsidePhrasesChangeNothing) {
  Resident resident({true, "", {{"config/bot.cfg", "alpha\nbravo\n"}}});
  ASSERT_TRUE(resident.Healthy());
  const std::string enrolled = resident.world().conf() + "/.Marrowin/memmgmt.cfg";
  Peer local(resident.port());
  ASSERT_TRUE(Contains(local.Join("keeper", "general", ""), "\"type\":\"joined\""));
  Peer outside(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(outside.Join("", "general", "", kPassword), "\"name\":\"anon\""));
  for (const LinePhrase& phrase : LinePhrases()) outside.Say(std::string("msg\n") + phrase.sample);
  outside.Say("msg\nmw enroll memory_management");
  local.Say("msg\nmarker after the phrases");
  ASSERT_NE(outside.WaitFor("marker after the phrases"), "");
  EXPECT_FALSE(Contains(ReadFile(enrolled), "anon"));
  EXPECT_FALSE(outside.Saw("\"from\":\"mw\"")) << "a memory-management message";
  EXPECT_FALSE(outside.Saw("callsign"));
  EXPECT_FALSE(outside.Saw("\"kind\":\"boot\""));
  EXPECT_FALSE(outside.Saw("\"name\":\"alpha\""));

  local.Say("msg\nenroll memory_management");
  ASSERT_NE(local.WaitFor("\"from\":\"mw\""), "");
  EXPECT_TRUE(Contains(ReadFile(enrolled), "keeper"));
  EXPECT_FALSE(Contains(ReadFile(enrolled), "anon"));
}
