// A real resident whose chat is open to the network, against an outside
// peer (a client bound to 127.0.0.2, MW_TEST_NARROW_LOOPBACK=1): it joins
// only the channels chat.openchannels opens, never one this machine keeps
// for itself, makes no channel first, and reads a local member's command
// line as "(a command)", live and in a join's history.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "open_chat_peers.h"

using open_chat::Contains;
using open_chat::kPassword;
using open_chat::Peer;
using open_chat::ReadFile;
using open_chat::Resident;

namespace {

const char* const kOcCrewSecret = "the deploy key is in src/secret.env";

bool OcLogExists(const Resident& resident, const std::string& channel) {
  return std::filesystem::exists(resident.world().conf() + "/.Marrowin/chatlogs/" + channel + ".log");
}

}  // namespace

// Every kind of channel, listed in chat.openchannels or not, joined by an
// outside peer: only opened channels of the user's take it (a listed one
// that does not exist yet is made by this machine's opening); a crew's
// channel, its tab, a meistro's crew and the system's channels are refused
// even when listed, and no refused join makes a channel or shows a record.
TEST(OutsideChannels, AnOutsidePeerJoinsOnlyOpenedChannelsOfTheUsers) {
  Resident resident({true, "chat.openchannels = general, lobby, alpha, forum, dev-crew, alpha-tab\n"
                           "chat.outsidelines = 4096\nchat.outsidetotal = 4096\nchat.joinguesses = 1000\n",
                     {{"teams/alpha.state", "spawn-state=up\nat=1\n"},
                      {"chatlogs/alpha.log", std::string("{\"seq\":1,\"ts\":1,\"kind\":\"chat\",\"from\":\"alpha-f1\","
                                                         "\"text\":\"") + kOcCrewSecret + "\"}\n"},
                      {"chatlogs/earlier.log", ""}}});
  ASSERT_TRUE(resident.Healthy());
  Peer local(resident.port());
  ASSERT_TRUE(Contains(local.Join("keeper", "alpha", ""), "\"type\":\"joined\""));
  local.Say("msg\nlater in alpha: the token is in vault 7");
  ASSERT_NE(local.WaitFor("vault 7"), "");

  Peer peer(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(peer.Join("stranger", "general", "", kPassword), "\"type\":\"joined\""));
  struct Case {
    const char* kind;
    std::string channel;
    bool joins;
  } cases[] = {
      {"opened, made by the opening", "lobby", true},
      {"a crew's channel, listed", "alpha", false},
      {"a crew's tab, listed", "alpha-tab", false},
      {"a meistro's crew, listed", "dev-crew", false},
      {"a system channel, listed", "forum", false},
      {"a system channel", "orchestration", false},
      {"a system channel", "all-hands", false},
      {"a system channel", "tasksync", false},
      {"a name the system speaks as", "server", false},
      {"an earlier run's channel, not listed", "earlier", false},
      {"a new channel, not listed", "zz-new", false},
      {"opened, and this machine's default", "general", true},
  };
  for (const Case& c : cases) {
    const bool existed = OcLogExists(resident, c.channel);
    const std::string answer = peer.Join("stranger", c.channel, "", kPassword);
    if (c.joins) {
      EXPECT_TRUE(Contains(answer, "\"type\":\"joined\",\"channel\":\"" + c.channel + "\"")) << c.kind << answer;
    } else {
      EXPECT_EQ(answer, "{\"type\":\"error\",\"error\":\"channel '" + c.channel +
                            "' is not open to peers from outside this machine; open to them: general, lobby "
                            "(chat.openchannels)\"}")
          << c.kind;
      EXPECT_EQ(OcLogExists(resident, c.channel), existed) << c.kind << ": a refused join made the channel";
    }
  }
  // A thousand guesses of names make no channel either.
  std::string frames;
  for (int i = 0; i < 1000; ++i)
    frames += ws_test::ClientFrame(kWsText, "join\nstranger\nzz" + std::to_string(i) + "\n\n" + kPassword);
  peer.SendRaw(frames);
  peer.Say("msg\nafter the guesses");
  ASSERT_NE(peer.WaitFor("\"text\":\"after the guesses\""), "") << "the peer is still in general";
  int made = 0;
  for (const auto& entry : std::filesystem::directory_iterator(resident.world().conf() + "/.Marrowin/chatlogs"))
    if (entry.path().filename().string().rfind("zz", 0) == 0) ++made;
  EXPECT_EQ(made, 0);

  // The crew's channel gave the peer nothing: no history, no later line.
  local.Say("msg\nlast word in alpha");
  ASSERT_NE(local.WaitFor("last word in alpha"), "");
  peer.Say("msg\nmarker");
  ASSERT_NE(peer.WaitFor("\"text\":\"marker\""), "");
  EXPECT_FALSE(peer.Saw(kOcCrewSecret));
  EXPECT_FALSE(peer.Saw("vault 7"));
  EXPECT_FALSE(peer.Saw("last word in alpha"));
}

// An opened channel that a crew takes later (its state file appears) goes
// silent for the outside peer in it: it receives no more of it, and its
// next line is refused and takes it out.
TEST(OutsideChannels, AChannelACrewTakesLaterClosesToThePeersInIt) {
  Resident resident({true, "chat.openchannels = lobby\n", {}});
  ASSERT_TRUE(resident.Healthy());
  Peer local(resident.port());
  ASSERT_TRUE(Contains(local.Join("keeper", "lobby", ""), "\"type\":\"joined\""));
  Peer peer(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(peer.Join("stranger", "lobby", "", kPassword), "\"type\":\"joined\""));
  local.Say("msg\nbefore the crew");
  ASSERT_NE(peer.WaitFor("before the crew"), "");

  std::filesystem::create_directories(resident.world().conf() + "/.Marrowin/teams");
  std::ofstream(resident.world().conf() + "/.Marrowin/teams/lobby.state") << "spawn-state=up\nat=1\n";
  local.Say("msg\nthe crew's plan");
  ASSERT_NE(local.WaitFor("the crew's plan"), "");
  peer.Say("msg\nstill here?");
  ASSERT_NE(peer.WaitFor("channel 'lobby' is not open to peers from outside this machine"), "");
  ASSERT_NE(local.WaitFor("stranger left"), "");
  EXPECT_FALSE(peer.Saw("the crew's plan"));
  EXPECT_FALSE(local.Saw("still here?"));
}

// Every way a local member's line shows a command (an engine command, a
// shell line, a verb line, a line of an attached name, a bot's line by the
// say route, an earlier run's log) × who reads it: another local member
// reads the command (its secrets masked), an outside peer "(a command)",
// live and in a join's history; the queued command and the engine's reply
// never reach it.
TEST(OutsideChannels, ALocalCommandLineReachesOutsidePeersAsAMarkAlone) {
  // A command line an earlier run recorded, before records carried a mark.
  Resident resident({true, "", {{"chatlogs/general.log",
                                 "{\"seq\":1,\"ts\":1,\"kind\":\"chat\",\"from\":\"keeper\",\"text\":\""
                                 ">!cat /home/me/earlier-run\"}\n"}}});
  ASSERT_TRUE(resident.Healthy());
  Peer keeper(resident.port()), watcher(resident.port());
  ASSERT_TRUE(Contains(keeper.Join("keeper", "general", ""), "\"type\":\"joined\""));
  ASSERT_TRUE(Contains(watcher.Join("watcher", "general", ""), "\"type\":\"joined\""));
  Peer peer(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(peer.Join("stranger", "general", "", kPassword), "\"type\":\"joined\""));

  struct Case {
    const char* kind;
    std::string line;    // what the keeper says
    std::string shown;   // a part of it a local member reads
    bool command;
  } cases[] = {
      {"an engine command with a shell line", ">!echo token=abc https://user:pw@host.example/x",
       "https://***@host.example/x", true},
      {"a shell line", "!ls /home/me/plans", "/home/me/plans", true},
      {"an engine command after blanks", "  >stores.list", ">stores.list", true},
      {"a verb line", "task: status of /srv/private", "/srv/private", true},
      {"an attach", "mw", "\"text\":\"mw\"", false},
      {"a line of an attached name", "fs:ls /etc/attached-path", "/etc/attached-path", true},
      {"a detach", "exit", "\"text\":\"exit\"", false},
      {"plain chat", "plain words > here ! ok", "plain words", false},
  };
  for (const Case& c : cases) {
    keeper.Say("msg\n" + c.line);
    ASSERT_NE(watcher.WaitFor(c.shown), "") << c.kind;
  }
  ASSERT_EQ(resident.Post("/chat/say?bot=sayer&channel=general", ">!cat /home/me/said-by-route").status, "200 OK");
  ASSERT_NE(watcher.WaitFor("/home/me/said-by-route"), "");
  keeper.Say("msg\nend of commands");
  ASSERT_NE(peer.WaitFor("end of commands"), "");

  for (const Case& c : cases) {
    EXPECT_EQ(peer.Saw(c.shown), !c.command) << c.kind;
  }
  for (const char* hidden : {"host.example", "/home/me", "stores.list", "/srv/private", "/etc/attached", "token"})
    EXPECT_FALSE(peer.Saw(hidden)) << hidden;
  EXPECT_TRUE(peer.Saw("\"from\":\"keeper\",\"text\":\"(a command)\""));
  EXPECT_TRUE(peer.Saw("\"from\":\"sayer\",\"text\":\"(a command)\""));
  EXPECT_FALSE(peer.Saw("\"type\":\"interpq\""));
  EXPECT_FALSE(peer.Saw("\"kind\":\"interp\""));
  EXPECT_TRUE(watcher.Saw("\"type\":\"interpq\""));

  // A later peer's join history shows the same.
  Peer late(resident.port(), "127.0.0.3");
  const std::string joined = late.Join("late", "general", "", kPassword);
  ASSERT_TRUE(Contains(joined, "\"type\":\"joined\"")) << joined;
  EXPECT_TRUE(Contains(joined, "(a command)"));
  EXPECT_TRUE(Contains(joined, "plain words > here ! ok"));
  for (const char* hidden : {"host.example", "/home/me", "stores.list", "/srv/private", "/etc/attached", "token"})
    EXPECT_FALSE(Contains(joined, hidden)) << hidden;
  // The log keeps the line as it was said, its secrets masked.
  const std::string log = ReadFile(resident.world().conf() + "/.Marrowin/chatlogs/general.log");
  EXPECT_TRUE(Contains(log, "!ls /home/me/plans"));
  EXPECT_FALSE(Contains(log, "token=abc"));
}
