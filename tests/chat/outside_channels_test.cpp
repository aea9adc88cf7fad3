// Which channels a peer from outside may be in, and what it reads of a
// local member's command line, in process: the setting that opens
// channels, every kind of channel this machine keeps for itself, a
// broadcast into a channel that closed, and the outside view of a record.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "../server/ws_pair.h"
#include "chat/channels.h"
#include "chat/command_mark.h"
#include "chat/engine_terminal.h"
#include "chat/outside_mark.h"
#include "chat/outside_channels.h"
#include "chat_workspace.h"
#include "support/chat_mutex.h"
#include "support/roots.h"

namespace {

// Stands for a room's own channels (the crews' state files).
bool ClaimsOcCrew(const std::string& channel) { return channel == "oc-crewname"; }

}  // namespace

TEST(OutsideChannels, TheSettingNamesTheOpenedChannels) {
  chat_test::Workspace();
  const std::string config = MainConfigPath();
  std::filesystem::create_directories(std::filesystem::path(config).parent_path());
  struct Case {
    const char* lines;
    std::vector<std::string> open;
  } cases[] = {
      {"", {"general"}},
      {"chat.openchannels = lobby, General ,dev team\tops_2\n", {"lobby", "general", "dev", "team", "ops_2"}},
      {"CHAT.OpenChannels = lobby,,lobby\n", {"lobby"}},
      {"chat.openchannels =\n", {}},
      // Words that keep no byte of a channel name, or name the direct
      // messages' log, open nothing (a join would land in "general").
      {"chat.openchannels = !!! _dm ###\n", {}},
      {"chat.openchannels = a\nchat.openchannels = b\n", {"b"}},
  };
  for (const Case& c : cases) {
    chat_test::WriteFile(config, c.lines);
    EXPECT_EQ(ReadOpenChannels(), c.open) << c.lines;
  }
  std::filesystem::remove(config);
}

// Every kind of channel, opened by the setting or not: an outside peer may
// be only in an opened channel that is not this machine's.
TEST(OutsideChannels, TheMachinesChannelsAreNeverOpenEvenWhenListed) {
  chat_test::Workspace();
  std::lock_guard<std::mutex> lock(ChatMutex);
  RegisterMachineChannels(&ClaimsOcCrew);
  struct Case {
    const char* kind;
    std::string channel;
    bool machines;
  } cases[] = {
      {"the default", "general", false},
      {"a channel of the user's", "lobby", false},
      {"a system channel", "all-hands", true},
      {"a system channel", "orchestration", true},
      {"a system channel", "forum", true},
      {"a system channel", "tasksync", true},
      {"a name the system speaks as", "server", true},
      {"a name the system speaks as", "scanner", true},
      {"the direct messages", "_dm", true},
      {"a crew's tab", "alpha-tab", true},
      {"a meistro's crew", "m1-crew", true},
      {"a crew a room names", "oc-crewname", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsMachineChannel(c.channel), c.machines) << c.kind << " " << c.channel;
    KeepOpenChannels({});
    const std::optional<std::string> closed = OutsidePeerChannelRefusal(c.channel);
    ASSERT_TRUE(closed) << c.kind << " " << c.channel << " while none is open";
    EXPECT_EQ(*closed, "channel '" + c.channel + "' is not open to peers from outside this machine; open to them: "
                       "none (chat.openchannels)");
    KeepOpenChannels({"lobby", c.channel});
    const std::optional<std::string> listed = OutsidePeerChannelRefusal(c.channel);
    EXPECT_EQ(listed.has_value(), c.machines) << c.kind << " " << c.channel << " when listed";
    // The refusal names only what a peer may join.
    if (listed && c.channel != "lobby") {
      EXPECT_NE(listed->find("open to them: lobby (chat.openchannels)"), std::string::npos) << *listed;
    }
  }
  KeepOpenChannels({kDefaultOpenChannels});
}

// A peer in a channel that closes (the setting changed, a crew took its
// name) receives nothing more of it; a local member still does.
TEST(OutsideChannels, ABroadcastSendsNothingOfAClosedChannelToOutsidePeers) {
  chat_test::Workspace();
  ws_test::JoinedPair outside("oc-lobby", false), local("oc-lobby");
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    KeepOpenChannels({"oc-lobby"});
    Channel& channel = GetOrCreateChannel("oc-lobby");
    BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "chat", "keeper", "while open")));
  }
  EXPECT_NE(outside.NextPayload().find("while open"), std::string::npos);
  EXPECT_NE(local.NextPayload().find("while open"), std::string::npos);
  {
    std::lock_guard<std::mutex> lock(ChatMutex);
    KeepOpenChannels({kDefaultOpenChannels});
    Channel& channel = GetOrCreateChannel("oc-lobby");
    BroadcastToChannel(channel, MsgEnvelope(AppendChatRecord(channel, "chat", "keeper", "once closed")));
    BroadcastToChannel(channel, RosterJson(channel.name));
  }
  EXPECT_NE(local.NextPayload().find("once closed"), std::string::npos);
  EXPECT_EQ(outside.NextPayload(1000), "<none>");
}

TEST(CommandMark, TheOutsideViewReplacesTheTextAlone) {
  const std::string head = "{\"seq\":7,\"ts\":1,\"kind\":\"chat\",\"from\":\"a\\\"text\\\":\\\"\",\"text\":\"";
  struct Case {
    std::string message, view;
  } cases[] = {
      {head + ">!echo token=*** https://***@host/x\"" + std::string(kCommandField) + "}",
       head + "(a command)\"" + std::string(kCommandField) + "}"},
      {MsgEnvelope(head + "!cat \\\"/home/me/x\\\" \\\\\"" + std::string(kCommandField) + "}"),
       MsgEnvelope(head + "(a command)\"" + std::string(kCommandField) + "}")},
      // Unmarked: a chat line of an earlier run by its text, as it is else.
      {head + " \\t>ls\"}", head + "(a command)\"}"},
      {head + "!ls\"" + std::string(kOutsideField) + "}", head + "!ls\"" + std::string(kOutsideField) + "}"},
      {head + "ls > x\"}", head + "ls > x\"}"},
      {"{\"seq\":2,\"ts\":1,\"kind\":\"join\",\"from\":\">x\",\"text\":\">x joined\"}",
       "{\"seq\":2,\"ts\":1,\"kind\":\"join\",\"from\":\">x\",\"text\":\">x joined\"}"},
      // A marked record without a text shows nothing of itself.
      {"{\"seq\":7,\"kind\":\"chat\"" + std::string(kCommandField) + "}", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OutsideViewOf(c.message), c.view) << c.message;
}

TEST(CommandMark, TheLinesThatShowACommand) {
  std::lock_guard<std::mutex> lock(ChatMutex);
  EngineAttached.insert("cm-attached");
  struct Case {
    const char* name;
    std::string text;
    bool command;
  } cases[] = {
      {"cm-a", ">stores.list", true},
      {"cm-a", "  >!echo token=x", true},
      {"cm-a", "!ls /home/me", true},
      {"cm-a", "\t!ls", true},
      {"cm-a", "task: start alpha", true},
      {"cm-a", "  otask: post", true},
      {"cm-a", "hello > world ! ok", false},
      {"cm-a", "tasks: none", false},
      {"cm-a", "mw", false},
      {"cm-a", "   ", false},
      {"cm-attached", "fs:ls /etc", true},
      {"cm-attached", "Exit", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LineShowsCommand(c.name, c.text, TrimChatLine(c.text)), c.command) << c.name << ": " << c.text;
  EngineAttached.erase("cm-attached");
}
