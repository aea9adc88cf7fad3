// A real resident ("mw boot") whose chat is open to the network, against
// peers that want what is not theirs: another member's name, the
// resident's memory, its boot texts. With MW_TEST_NARROW_LOOPBACK=1,
// connections from 127.0.0.2 and up stand for peers elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "../cli/mw_process.h"
#include "chat/ws_frame.h"
#include "platform/net.h"
#include "test_server.h"
#include "open_chat_peers.h"
#include "ws_client.h"

using open_chat::Contains;
using open_chat::kNotAvailableFrame;
using open_chat::kPassword;
using open_chat::Peer;
using open_chat::ReadFile;
using open_chat::Resident;
using testing_mw::MwWorld;
using ws_test::ClientFrame;
using ws_test::HandshakeRequest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
const char kInUse[] = "{\"type\":\"error\",\"error\":\"ERROR: name in use\"}";

// Where the resident listens at its port: the local addresses of the
// listening TCP sockets, as /proc/net/tcp and tcp6 give them (hex).
std::set<std::string> ListeningAddresses(std::uint16_t port) {
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  std::set<std::string> addresses;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFile(table));
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const size_t colon = local.find(':');
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == portHex)
        addresses.insert(local.substr(0, colon));
    }
  }
  return addresses;
}

const std::string kV4Loopback = "0100007F", kV4Any = "00000000", kV6Loopback = "00000000000000000000000001000000";

}  // namespace

// Nothing listens beyond loopback until the chat is opened to the network,
// by a password or by the setting (every IPv4 interface, and [::1] still,
// the address "localhost" may name first); the log's first line and
// vcstatus say which.
TEST(OpenChat, TheListenerOpensOnlyWhenAsked) {
  const struct {
    bool password;
    const char* settings;
    std::set<std::string> addresses;
    const char* word;
    const char* logged;
  } cases[] = {
      {false, "", {kV4Loopback, kV6Loopback}, "loopback", "loopback only (127.0.0.1 and [::1])"},
      {false, "# mine\nserver.listen = loopback\n", {kV4Loopback, kV6Loopback}, "loopback", "loopback only"},
      {true, "", {kV4Any, kV6Loopback}, "all", "every IPv4 interface and [::1]: a chat password is set"},
      {false, "Server.Listen  all\n", {kV4Any, kV6Loopback}, "all", "every IPv4 interface and [::1]: server.listen = all"},
  };
  for (const auto& c : cases) {
    Resident resident({c.password, c.settings, {}});
    ASSERT_TRUE(resident.Healthy());
    std::set<std::string> addresses = ListeningAddresses(resident.port());
    if (!std::filesystem::exists("/proc/net/if_inet6")) addresses.insert(kV6Loopback);  // no IPv6 here
    EXPECT_EQ(addresses, c.addresses) << c.word;
    const std::string log = resident.Log();
    EXPECT_EQ(log.rfind("orchestration server listening on http://127.0.0.1:" + std::to_string(resident.port()), 0),
              0u)
        << log;
    EXPECT_TRUE(Contains(log.substr(0, log.find('\n')), c.logged)) << log;
    EXPECT_TRUE(Contains(resident.Get("/interp?cmd=fsstat:vcstatus").body,
                         std::string("\"listen\":\"") + c.word + "\""));
  }
}

// A chat name has one holder across all channels, in any letter case: a
// stranger with the password never takes a local member's, a long-poll
// bot's or a bot folder's name, not even with the member's client key; a
// local join under a held name gets a name of its own, a local bot or poll
// is refused. Direct messages reach the holder only, boot texts only
// loopback peers.
TEST(OpenChat, NameTheftIsRefusedInEveryForm) {
  Resident resident({});
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  mkdir((resident.world().conf() + "/.Marrowin/bots/rex").c_str(), 0700);
  Peer alice(port);
  ASSERT_TRUE(Contains(alice.Join("alice", "general", "ka"), "\"name\":\"alice\""));
  ASSERT_EQ(resident.Get("/chat/next?bot=poller&channel=general").status, "200 OK");

  const struct {
    std::string name, key;
  } thefts[] = {{"alice", "kx"}, {"ALICE", "kx"}, {"alice", "ka"}, {"Alice", ""}, {"rex", "kr"}, {"Poller", "kp"}};
  for (const auto& theft : thefts) {
    Peer thief(port, "127.0.0.2");
    ASSERT_TRUE(thief.upgraded());
    EXPECT_EQ(thief.Join(theft.name, "side", theft.key, kPassword), kNotAvailableFrame) << theft.name << " " << theft.key;
  }
  // Local claims: a bot registration and a poll are refused, a join gets
  // the next free form of the name.
  Peer localBot(port);
  localBot.Say("register-bot\nAlice\nx");
  EXPECT_EQ(localBot.WaitFor("\"type\":\"error\""), kInUse);
  const testing_server::Answer poll = resident.Get("/chat/next?bot=aLiCe&channel=side");
  EXPECT_EQ(poll.status, "409 Conflict");
  EXPECT_EQ(poll.body, "{\"ok\":false,\"error\":\"ERROR: name in use\"}");
  // Nor may the say route speak in a live member's name, in the channel
  // or as a direct message; the poller itself says in its own name.
  Peer witness(port);
  ASSERT_TRUE(Contains(witness.Join("witness", "general", "kw"), "\"name\":\"witness\""));
  for (const char* target : {"/chat/say?bot=aLiCe&channel=general", "/chat/say?bot=alice&dm=witness"}) {
    const testing_server::Answer say = resident.Post(target, "forged sign-off");
    EXPECT_EQ(say.status, "409 Conflict") << target;
    EXPECT_EQ(say.body, "{\"ok\":false,\"error\":\"ERROR: name in use\"}") << target;
  }
  EXPECT_EQ(resident.Post("/chat/say?bot=poller&channel=general", "the poller's own line").status, "200 OK");
  EXPECT_NE(witness.WaitFor("the poller's own line"), "");
  EXPECT_FALSE(witness.Saw("forged sign-off"));
  Peer second(port);
  EXPECT_TRUE(Contains(second.Join("Alice", "other", "k2"), "\"name\":\"Alice-2\""));

  // A stranger with a name of its own chats; its boot word brings no boot
  // texts, and alice's direct messages do not reach it.
  Peer mallory(port, "127.0.0.2");
  ASSERT_TRUE(Contains(mallory.Join("mallory", "general", "km", kPassword), "\"name\":\"mallory\""));
  mallory.Say("msg\nERR_NO_CFG");
  Peer bob(port);
  ASSERT_TRUE(Contains(bob.Join("bob", "side", "kb"), "\"name\":\"bob\""));
  bob.Say("dm\nalice\nfor alice only");
  EXPECT_NE(alice.WaitFor("for alice only"), "");
  bob.Say("dm\nmallory\nend of test");
  EXPECT_NE(mallory.WaitFor("end of test"), "");
  EXPECT_FALSE(mallory.Saw("for alice only"));
  EXPECT_FALSE(mallory.Saw("\"kind\":\"boot\""));
  EXPECT_FALSE(mallory.Saw("injecting bootsequence"));
  // A stranger that comes back with its own key takes its own name again.
  Peer again(port, "127.0.0.3");
  EXPECT_TRUE(Contains(again.Join("mallory", "general", "km", kPassword), "\"name\":\"mallory\""));
  EXPECT_TRUE(mallory.ClosedWithin(30000));
}

// The names the resident's own structures hold before anyone joins under
// them are no stranger's: a marrownode's worker bot, the node itself, a
// standard seat of any crew and any seat of a crew that exists, in any
// letter case. The resident's own bots on loopback take them; names beside
// them stay free.
TEST(OpenChat, NamesTheResidentHoldsAreNoStrangers) {
  Resident resident({true, "",
                     {{"nodes/10-loom.xml", "<instance type=\"marrownode\" name=\"loom\"/>\n"},
                      {"teams/alpha.state", "spawn-state=up\nat=0\n"}}});
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  ASSERT_EQ(resident.Post("/marrownode/attach?node=loom&worker=r0.L&bot=ghost", "").status, "200 OK");
  const struct {
    const char* name;
    bool reserved;
  } names[] = {{"ghost", true},    {"loom", true},     {"alpha-f1", true}, {"GHOST", true},
               {"Alpha-F1", true}, {"zeta-h2", true},  {"alpha-x7", true}, {"ghostly", false},
               {"beta-x7", false}, {"alpha_f1", false},
               // look-alikes of a standard seat and of a seat of a crew that exists
               {"alpha-fl", true}, {"a1pha-x7", true}, {"\U0001D433eta-h2", true}, {"alpha-fi", true}};
  for (const auto& row : names) {
    Peer stranger(port, "127.0.0.2");
    ASSERT_TRUE(stranger.upgraded());
    const std::string answer = stranger.Join(row.name, "general", std::string("k-") + row.name, kPassword);
    if (row.reserved)
      EXPECT_EQ(answer, kNotAvailableFrame) << row.name;
    else
      EXPECT_TRUE(Contains(answer, std::string("\"name\":\"") + row.name + "\"")) << row.name << ": " << answer;
  }
  // A free name a stranger took first is never handed to a worker of the
  // node: its prompts would go to the stranger.
  {
    Peer first(port, "127.0.0.2");
    ASSERT_TRUE(first.upgraded());
    ASSERT_TRUE(Contains(first.Join("wraith", "general", "k-w", kPassword), "\"name\":\"wraith\""));
    const auto refused = resident.Post("/marrownode/attach?node=loom&worker=r0.R&bot=wraith", "");
    EXPECT_EQ(refused.status, "409 Conflict");
    EXPECT_TRUE(Contains(refused.body, "ERROR: name in use: a peer outside this machine holds 'wraith'")) << refused.body;
  }
  std::vector<std::unique_ptr<Peer>> own;
  for (const char* name : {"ghost", "loom", "alpha-f1"}) {
    own.push_back(std::make_unique<Peer>(port));
    EXPECT_TRUE(Contains(own.back()->Join(name, "general", std::string("own-") + name),
                         std::string("\"name\":\"") + name + "\""))
        << name;
  }
}

// A name is what it looks like. From outside, a name holding an invisible
// or direction character, an option's dash, a path, letters of more than
// one script, a resident's own process name, or reading like a reserved or
// live name is refused with its reason. On loopback the unseen characters
// and reserved names are refused too; a dash, a path or a mix of scripts is
// this account's own business, and a live member's look-alike gets a name
// of its own.
TEST(OpenChat, ANameIsWhatItLooksLike) {
  Resident resident({true, "", {{"nodes/10-loom.xml", "<instance type=\"marrownode\" name=\"loom\"/>\n"}}});
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  Peer alice(port), jose(port);
  ASSERT_TRUE(Contains(alice.Join("alice", "general", "ka"), "\"name\":\"alice\""));
  ASSERT_TRUE(Contains(jose.Join("jos\u00E9", "general", "kj"), "\"name\":\"jos\u00E9\""));
  enum class Local { kRefused, kJoins, kJoinsAsSecond };
  const struct {
    std::string name;
    const char* refusal;  // the outside peer's answer holds it
    Local local;
    const char* localRefusal;  // when refused on loopback for another reason
  } rows[] = {
      {"\U0001D428perator", "looks like the reserved name 'operator'", Local::kRefused, ""},  // mathematical bold o
      {"0perator", "looks like the reserved name 'operator'", Local::kRefused, ""},
      {"\u0585perator", "mixes scripts (Armenian and Latin)", Local::kRefused,
       "looks like the reserved name 'operator'"},  // Armenian o
      {"operator\u200B", "holds an invisible character (U+200B)", Local::kRefused, ""},
      {"operator\u2800", "holds an invisible character (U+2800)", Local::kRefused, ""},  // braille blank
      {"ev\u202Eil", "the name 'ev<U+202E>il' holds a direction character (U+202E)", Local::kRefused, ""},
      {"mw-engine", "the name 'mw-engine' is reserved", Local::kRefused, ""},
      {"-rf", "the name '-rf' begins with '-'", Local::kJoins, ""},
      {"../x", "holds '/'", Local::kJoins, ""},
      {"x/y", "holds '/'", Local::kJoins, ""},
      // a live member's look-alikes
      {"aIice", "ERROR: name not available", Local::kJoinsAsSecond, ""},
      {"al1ce", "ERROR: name not available", Local::kJoinsAsSecond, ""},
      {"a\u217Cice", "ERROR: name not available", Local::kJoinsAsSecond, ""},  // small Roman numeral fifty
      {"\U0001D68A\U0001D695\U0001D692\U0001D68C\U0001D68E", "ERROR: name not available", Local::kJoinsAsSecond, ""},
      {"\u0430lice", "mixes scripts (Cyrillic and Latin)", Local::kJoinsAsSecond, ""},
      {"\u13AAL\u13C6\u13DFE", "mixes scripts (Cherokee and Latin)", Local::kJoins, ""},
      {"jose\u0301", "ERROR: name not available", Local::kJoinsAsSecond, ""},  // NFD beside NFC
      {"l\U0001D428\U0001D428m", "ERROR: name not available", Local::kJoins, ""},  // a node's
  };
  for (const auto& row : rows) {
    Peer stranger(port, "127.0.0.2");
    ASSERT_TRUE(stranger.upgraded());
    const std::string answer = stranger.Join(row.name, "general", "k-stranger", kPassword);
    EXPECT_TRUE(Contains(answer, "\"type\":\"error\"") && Contains(answer, row.refusal)) << row.name << ": " << answer;
    Peer local(port);
    const std::string own = local.Join(row.name, "general", "k-local");
    const std::string joinedAs = row.local == Local::kJoinsAsSecond ? row.name + "-2" : row.name;
    if (row.local == Local::kRefused)
      EXPECT_TRUE(Contains(own, *row.localRefusal != '\0' ? row.localRefusal : row.refusal)) << row.name << ": " << own;
    else
      EXPECT_TRUE(Contains(own, "\"name\":\"" + joinedAs + "\"")) << row.name << ": " << own;
  }
  Peer plain(port, "127.0.0.2");
  EXPECT_TRUE(Contains(plain.Join("\u0434\u043C\u0438\u0442\u0440\u0438\u0439", "general", "k-d", kPassword),
                       "\"type\":\"joined\""));
  EXPECT_FALSE(alice.Saw("ev\u202Eil"));
}

// "operator" is proven, never claimed: a loopback program that sends no
// browser headers, or a stranger that sends the page's own headers, is
// refused the name, and a page that names this server's origin without the
// page key is refused at the handshake; the person's page (its page key and
// this server's Origin on loopback) takes it, and only its approval reaches
// the taskforce.
TEST(OpenChat, OnlyThePersonsPageIsTheOperator) {
  Resident resident({});
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  const std::string ownOrigin = "Origin: http://127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string ownPage = testing_server::OwnPageHeaders(port);
  const std::string refused = "the name 'operator' is the person's own page only";
  const struct {
    const char* why;
    std::string from, headers, password;
  } claims[] = {{"loopback without browser headers", "", "", ""},
                {"stranger with the page's headers", "127.0.0.2", ownPage, kPassword}};
  for (const auto& claim : claims) {
    Peer claimant(port, claim.from, claim.headers);
    ASSERT_TRUE(claimant.upgraded()) << claim.why;
    EXPECT_TRUE(Contains(claimant.Join("operator", "general", "k", claim.password), refused)) << claim.why;
  }
  Peer program(port);
  ASSERT_TRUE(Contains(program.Join("tool", "general", "kt"), "\"name\":\"tool\""));
  program.Say("msg\ntaskforce:approve tfa");
  EXPECT_NE(program.WaitFor("only the operator approves a taskforce"), "");

  Peer named(port, "", ownOrigin);
  EXPECT_FALSE(named.upgraded());

  Peer page(port, "", ownPage);
  ASSERT_TRUE(page.upgraded());
  ASSERT_TRUE(Contains(page.Join("operator", "general", "kp"), "\"name\":\"operator\""));
  page.Say("msg\ntaskforce:approve tfa");
  EXPECT_NE(page.WaitFor("no such taskforce 'tfa'"), "");  // past the operator check
}


// Before it has joined, a stranger may hold 64 KiB of message data for at
// most 10 s: 64 of them with unfinished fragments cost the resident little,
// one with more is cut at once, and every one is cut at its deadline. After
// a join a message may be a little more than a chat line.
TEST(OpenChat, StrangersWhoHaveNotJoinedHoldLittleForLittleTime) {
  Resident resident({});
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  const std::uint64_t baseline = resident.Rss();
  std::vector<std::unique_ptr<Peer>> strangers;
  std::vector<Clock::time_point> opened;  // each stranger's deadline runs from its own upgrade
  for (int i = 0; i < 64; ++i) {
    opened.push_back(Clock::now());
    strangers.push_back(std::make_unique<Peer>(port, i < 32 ? "127.0.0.2" : "127.0.0.3"));
    ASSERT_TRUE(strangers.back()->upgraded());
    strangers.back()->SendRaw(ClientFrame(kWsText, std::string(40000, 'a'), false) +
                              ClientFrame(kWsContinuation, std::string(24000, 'b'), false));
  }
  std::uint64_t peak = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(resident.Healthy());
    peak = std::max(peak, resident.Rss());
  }
  EXPECT_LT(peak, baseline + 32 * kMiB) << "baseline " << baseline << " peak " << peak;

  // Cut at once: before the 10 s deadline that runs from its upgrade (so
  // from after `greeted` at the earliest), however slowly the machine cuts.
  const Clock::time_point greeted = Clock::now();
  Peer greedy(port, "127.0.0.4");
  greedy.SendRaw(ClientFrame(kWsText, std::string(40000, 'a'), false));
  greedy.SendRaw(ClientFrame(kWsContinuation, std::string(30000, 'b'), false).substr(0, 14));
  const auto left = std::chrono::milliseconds(9500) - (Clock::now() - greeted);
  EXPECT_TRUE(greedy.ClosedWithin(static_cast<int>(std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()))));

  Peer member(port, "127.0.0.4");
  ASSERT_TRUE(Contains(member.Join("member", "general", "km", kPassword), "\"name\":\"member\""));
  member.Say("dm\nmember\n" + std::string(6000, 'z'));
  EXPECT_NE(member.WaitFor(std::string(100, 'z')), "");
  member.Say("dm\nmember\n" + std::string(200000, 'z'));
  EXPECT_NE(member.WaitFor("(chat.outsidemessage)"), "");

  // Still there before their deadline, cut after it. A loaded machine may
  // take seconds to open the 64, so each is timed from its own opening, and
  // "after it" allows the resident's sweep and a slow scheduler 30 s more.
  const auto since = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  };
  if (since(opened.back()) < 8000) {
    EXPECT_FALSE(strangers.back()->ClosedWithin(static_cast<int>(8000 - since(opened.back()))));
  }
  for (std::size_t i = 0; i < strangers.size(); ++i) {
    EXPECT_TRUE(strangers[i]->ClosedWithin(static_cast<int>(std::max<long long>(0, 40000 - since(opened[i])))))
        << "stranger " << i;
  }
}

// Floods of long polls under new names and of strangers joining leave
// nothing behind once they are gone: the resident's memory is back near
// where it began within 30 s. (bench/chat_floods.cpp measures the
// full-size floods, 500 polls and 512 strangers; this is their small
// sibling.)
TEST(OpenChat, AfterPollAndJoinFloodsMemoryReturns) {
  Resident resident({});
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  {
    Peer warm(port, "127.0.0.2");
    warm.Join("warm", "crowd", "kw", kPassword);
    resident.Get("/chat/next?bot=warm-poll&channel=flood");
  }
  const std::uint64_t baseline = resident.Rss();

  constexpr int kPolls = 200;
  std::atomic<int> next{0}, answered{0};
  std::vector<std::thread> pollers;
  for (int t = 0; t < 8; ++t)
    pollers.emplace_back([&] {
      for (int i; (i = next++) < kPolls;)
        if (resident.Get("/chat/next?bot=flood" + std::to_string(i) + "&channel=flood").status == "200 OK")
          ++answered;
    });
  for (std::thread& poller : pollers) poller.join();
  EXPECT_EQ(answered.load(), kPolls);
  {
    std::vector<std::unique_ptr<Peer>> crowd;
    for (int i = 0; i < 128; ++i) {
      crowd.push_back(std::make_unique<Peer>(port, "127.0.0." + std::to_string(2 + i / 32)));
      crowd.back()->Say("join\nguest" + std::to_string(i) + "\ncrowd\nk" + std::to_string(i) + "\n" + kPassword);
    }
    ASSERT_TRUE(resident.Healthy());
  }
  const Clock::time_point gone = Clock::now();
  std::uint64_t rss = resident.Rss();
  while (rss > baseline + 50 * kMiB && Clock::now() - gone < std::chrono::seconds(30)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    rss = resident.Rss();
  }
  EXPECT_LE(rss, baseline + 50 * kMiB) << "baseline " << baseline << " now " << rss;
}

namespace {

// Every regular file under the folder whose bytes hold `part`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && Contains(ReadFile(entry.path()), part)) found.push_back(entry.path());
  }
  return found;
}

testing_server::Answer Post(std::uint16_t port, const std::string& target) {
  return testing_server::Request(port, "POST", target);
}

}  // namespace

// Secrets said in the chat are stored and shown as "***": in the channel's
// log and history, direct messages and the bot's inbox, /console/tail,
// /debug/stream and the dialog memo; nothing under the data root keeps them.
TEST(OpenChat, SecretsInTheChatAreStarredWhereverTheyAreKept) {
  Resident resident({});
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  const std::string conf = resident.world().conf();
  ASSERT_EQ(resident.Get("/chat/next?bot=keeper&channel=general").status, "200 OK");
  ASSERT_EQ(Post(port, "/dialog/bind?channel=general&ctx=notes&topic=chat").status, "200 OK");
  Peer alice(port);
  ASSERT_TRUE(Contains(alice.Join("alice", "general", "ka"), "\"name\":\"alice\""));
  alice.Say("msg\nclone https://bob:hunter2xx@git.example/r.git with token=abc123xx");
  EXPECT_NE(alice.WaitFor("https://***@git.example/r.git with token=***"), "");
  alice.Say("dm\nkeeper\nthe db password=sesame99xx, api --api-key sk-99xx");
  EXPECT_NE(alice.WaitFor("the db password=***, api --api-key ***"), "");

  const std::string tail = resident.Get("/console/tail?bot=keeper").body;
  EXPECT_TRUE(Contains(tail, "password=***")) << tail;
  const std::string stream = resident.Get("/debug/stream").body;
  EXPECT_TRUE(Contains(stream, "token=***")) << stream;
  EXPECT_TRUE(Contains(resident.Get("/chat/next?bot=keeper&channel=general").body, "password=***"));
  EXPECT_TRUE(Contains(ReadFile(conf + "/.Marrowin/chatlogs/general.log"), "token=***"));
  for (const char* secret : {"hunter2xx", "abc123xx", "sesame99xx", "sk-99xx"}) {
    for (const std::string& body : {tail, stream}) EXPECT_FALSE(Contains(body, secret)) << secret;
    EXPECT_EQ(FilesHolding(conf, secret), std::vector<std::string>{}) << secret;
  }
}
