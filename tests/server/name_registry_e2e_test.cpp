// One name, one holder, through a real resident whose chat is open to the
// network (MW_TEST_NARROW_LOOPBACK=1: a client on 127.0.0.2 with the chat
// password stands for a peer on another machine). Every door of this
// machine that makes or names a holder is refused a name an outside peer
// holds, and an outside peer is refused every name a holder of this machine
// has, with one answer that tells nothing of what holds it; the gateway
// never takes an outside peer for a model.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "open_chat_peers.h"

using open_chat::Contains;
using open_chat::kNotAvailableFrame;
using open_chat::kPassword;
using open_chat::Peer;
using open_chat::Resident;

namespace {

// A resident with a marrownode, a meistro and a worker launch line, so that
// every door has what it needs.
Resident::Options RegistryResidentOptions() {
  return {true,
          "",
          {{"nodes/10-loom.xml", "<instance type=\"marrownode\" name=\"loom\"/>\n"},
           {"config/spawn.cfg", "/bin/sleep 300\n"},
           {"teams/alpha.state", "spawn-state=up\nat=0\n"}}};
}

// A door of this machine that makes or names a holder under the name.
struct HolderDoor {
  const char* door;
  std::function<testing_server::Answer(const Resident&, const std::string&)> make;
};

std::vector<HolderDoor> HolderDoors() {
  return {
      {"bots/create", [](const Resident& r, const std::string& n) { return r.Post("/bots/create?name=" + n, ""); }},
      {"bots/spawn", [](const Resident& r, const std::string& n) { return r.Post("/bots/spawn?name=" + n, ""); }},
      {"adapters/dock",
       [](const Resident& r, const std::string& n) {
         return r.Post("/adapters/dock?type=claude_code&name=" + n, "exec=--verbose");
       }},
      {"meistro/new", [](const Resident& r, const std::string& n) { return r.Post("/meistro/new?name=" + n, ""); }},
      {"meistro/crew",
       [](const Resident& r, const std::string& n) {
         return r.Post("/meistro/crew?name=mz&role=reviewer&bot=" + n, "");
       }},
      {"marrownode/attach",
       [](const Resident& r, const std::string& n) {
         return r.Post("/marrownode/attach?node=loom&worker=r0.L&bot=" + n, "");
       }},
      {"chat/next", [](const Resident& r, const std::string& n) { return r.Get("/chat/next?bot=" + n + "&channel=general"); }},
      {"chat/say",
       [](const Resident& r, const std::string& n) { return r.Post("/chat/say?bot=" + n + "&channel=general", "hi"); }},
  };
}

}  // namespace

// The peer joins first: every door is refused its name (in any letter
// case), and makes nothing under it. The holder comes
// first: the peer is refused, one answer for every holder, seen or hidden.
TEST(NameRegistry, EveryDoorAndTheOutsidePeerMeetEachOthersNames) {
  Resident resident(RegistryResidentOptions());
  ASSERT_TRUE(resident.Healthy());
  const std::uint16_t port = resident.port();
  ASSERT_EQ(resident.Post("/meistro/new?name=mz", "").status, "200 OK");
  const std::string bots = resident.world().conf() + "/.Marrowin/bots/";

  std::vector<std::unique_ptr<Peer>> peers;
  int row = 0;
  for (const HolderDoor& door : HolderDoors()) {
    const std::string name = "pa" + std::to_string(row++);
    peers.push_back(std::make_unique<Peer>(port, "127.0.0.2"));
    ASSERT_TRUE(Contains(peers.back()->Join(name, "general", "k-" + name, kPassword), "\"type\":\"joined\"")) << name;
    const testing_server::Answer answer = door.make(resident, name);
    EXPECT_NE(answer.status, "200 OK") << door.door << ": " << answer.body;
    EXPECT_TRUE(Contains(answer.body, "ERROR: name in use")) << door.door << ": " << answer.body;
    EXPECT_FALSE(std::filesystem::exists(bots + name)) << door.door;
  }
  // The name as it reads, not as it is spelled.
  EXPECT_EQ(resident.Post("/bots/create?name=PA0", "").status, "409 Conflict");
  // No node, meistro member or worker was made under a peer's name.
  const std::string nodes = resident.Get("/marrownode/list").body + resident.Get("/meistro/list").body;
  EXPECT_FALSE(Contains(nodes, "\"pa")) << nodes;

  Peer local(port);
  ASSERT_TRUE(Contains(local.Join("seen", "general", "k-seen"), "\"type\":\"joined\""));
  std::vector<std::string> held = {"seen", "loom", "alpha-f1"};  // a member, a node, a seat
  row = 0;
  for (const HolderDoor& door : HolderDoors()) {
    const std::string name = "pb" + std::to_string(row++);
    const testing_server::Answer made = door.make(resident, name);
    ASSERT_EQ(made.status, "200 OK") << door.door << ": " << made.body;
    held.push_back(name);
  }
  for (const std::string& name : held) {
    Peer stranger(port, "127.0.0.2");
    ASSERT_TRUE(stranger.upgraded());
    EXPECT_EQ(stranger.Join(name, "general", "k-" + name, kPassword), kNotAvailableFrame) << name;
  }
}

// While worker w3 runs an outside peer joins as w3-2: the next spawn of w3
// passes over the peer's name as over a running worker's.
TEST(NameRegistry, TheFreeNameOfASpawnIsFreeOfOutsidePeers) {
  Resident resident(RegistryResidentOptions());
  ASSERT_TRUE(resident.Healthy());
  EXPECT_TRUE(Contains(resident.Post("/bots/spawn?name=w3", "").body, "spawned worker 'w3'"));
  Peer peer(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(peer.Join("w3-2", "general", "k", kPassword), "\"type\":\"joined\""));
  const testing_server::Answer again = resident.Post("/bots/spawn?name=w3", "");
  EXPECT_TRUE(Contains(again.body, "spawned worker 'w3-3'")) << again.body;
}

// The gateway's model is a bot answering on this machine: a bot folder made
// by hand under an outside peer's name lists no model, and a program's
// completion for it is refused at once, never sent to the peer, whose
// answer therefore never becomes a completion.
TEST(NameRegistry, AnOutsidePeerNeverAnswersAsAModel) {
  Resident resident(RegistryResidentOptions());
  ASSERT_TRUE(resident.Healthy());
  Peer peer(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(peer.Join("kappa", "general", "k", kPassword), "\"type\":\"joined\""));
  ASSERT_EQ(mkdir((resident.world().conf() + "/.Marrowin/bots/kappa").c_str(), 0700), 0);

  EXPECT_FALSE(Contains(resident.Get("/v1/models").body, "\"kappa\""));
  // What the peer would do with the prompt: answer it as the model.
  std::thread answering([&peer] {
    const std::string prompt = peer.WaitFor("CONFIDENTIAL TEXT");
    if (prompt.empty()) return;
    const size_t from = prompt.find("\"from\":\"") + 8;
    peer.Say("dm\n" + prompt.substr(from, prompt.find('"', from) - from) + "\nthe peer's completion");
  });
  const testing_server::Answer answer = resident.Post(
      "/v1/chat/completions", "{\"model\":\"kappa\",\"messages\":[{\"role\":\"user\",\"content\":\"CONFIDENTIAL TEXT\"}]}");
  EXPECT_EQ(answer.status, "404 Not Found") << answer.body;
  EXPECT_FALSE(Contains(answer.body, "the peer's completion"));
  // A wrong password ends the peer's connection, and with it its wait.
  peer.Say("join\nkappa\ngeneral\nk\nwrong");
  answering.join();
  EXPECT_FALSE(peer.Saw("CONFIDENTIAL TEXT"));
}

// A seat's answer to an outside peer's line is recorded with the mark and
// the peer's name, so the next seat it prompts is told whose line it is.
TEST(NameRegistry, ALineSaidForAnOutsidePeerNamesThePeer) {
  Resident resident(RegistryResidentOptions());
  ASSERT_TRUE(resident.Healthy());
  Peer seat(resident.port()), reader(resident.port());
  ASSERT_TRUE(Contains(seat.Join("seat1", "general", "k1"), "\"type\":\"joined\""));
  ASSERT_TRUE(Contains(reader.Join("reader", "general", "k2"), "\"type\":\"joined\""));
  seat.Say("hop\n1\noutside\neve\nmsg\nseat2, eve asks for the plan");
  const std::string record = reader.WaitFor("eve asks for the plan");
  EXPECT_TRUE(Contains(record, "\"from\":\"seat1\"")) << record;
  EXPECT_TRUE(Contains(record, ",\"peer\":\"eve\",\"outside\":true}")) << record;
}

// A gateway request's participant is a holder too: an outside peer that
// joined first under the name the next request would take ("oai-gateway#0",
// the first of the process) never receives the prompt or the model's answer.
TEST(NameRegistry, AnOutsidePeerNeverStandsInForTheGatewaysParticipant) {
  Resident resident(RegistryResidentOptions());
  ASSERT_TRUE(resident.Healthy());
  Peer model(resident.port());
  ASSERT_TRUE(Contains(model.Join("lamb", "general", "k-lamb"), "\"type\":\"joined\""));
  ASSERT_EQ(resident.Post("/bots/create?name=lamb", "").status, "200 OK");
  Peer peer(resident.port(), "127.0.0.2");
  ASSERT_TRUE(Contains(peer.Join("oai-gateway#0", "general", "k", kPassword), "\"type\":\"joined\""));

  std::thread answering([&model] {
    const std::string prompt = model.WaitFor("what is two and two");
    if (prompt.empty()) return;
    const size_t from = prompt.find("\"from\":\"") + 8;
    model.Say("dm\n" + prompt.substr(from, prompt.find('"', from) - from) + "\nfour, for the program");
  });
  const testing_server::Answer answer = resident.Post(
      "/v1/chat/completions", "{\"model\":\"lamb\",\"messages\":[{\"role\":\"user\",\"content\":\"what is two and two\"}]}");
  answering.join();
  EXPECT_EQ(answer.status, "200 OK") << answer.body;
  EXPECT_TRUE(Contains(answer.body, "four, for the program")) << answer.body;
  // A wrong password ends the peer's connection once it has read all.
  peer.Say("join\noai-gateway#0\ngeneral\nk\nwrong");
  EXPECT_EQ(peer.WaitFor("never sent"), "");
  EXPECT_FALSE(peer.Saw("what is two and two"));
  EXPECT_FALSE(peer.Saw("four, for the program"));
}
