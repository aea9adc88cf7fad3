// Workstyle records and wads, the bots verb family, and the bot list,
// create, delete and contexts, in process.
#include <gtest/gtest.h>

#include <string>

#include "../chat/chat_workspace.h"
#include "bots/bot_admin.h"
#include "bots/bot_home.h"
#include "bots/bots_module.h"
#include "bots/workstyle.h"
#include "support/caller_names.h"

using chat_test::ReadFile;
using chat_test::WriteFile;

namespace {

std::string Wad(const std::string& bot) { return ReadFile(BotHomePath(bot) + "/.bot_wad.md"); }

TEST(Workstyle, ModesRecordsAndWads) {
  chat_test::Workspace();
  EXPECT_EQ(ReadWorkstyleJson(), "{\"ok\":true,\"done\":false,\"mode\":\"\",\"names\":\"\",\"bots\":\"\"}");
  std::vector<std::string> seeded;
  WorkstyleRunner run = [&](const std::string& caller, const std::string& line) {
    seeded.push_back(caller + ": " + line);
    return line.find("broken") != std::string::npos ? std::string("ERROR: no") : std::string("OK");
  };
  EXPECT_EQ(PostWorkstyle("c", " fore , wants ,third ", "", IsReservedCallerName, run).body, "{\"ok\":true}");
  EXPECT_EQ(Wad("fore").rfind("# fore \xe2\x80\x94 persona wad (workstyle onboarding)\n\nYou are the FOREMAN.", 0), 0u);
  EXPECT_NE(Wad("wants").find("operator's WANTS"), std::string::npos);
  EXPECT_EQ(Wad("third"), "");
  EXPECT_EQ(ReadWorkstyleJson(),
            "{\"ok\":true,\"done\":true,\"mode\":\"c\",\"names\":\" fore , wants ,third\",\"bots\":\"\"}");
  const BotAnswer provision =
      PostWorkstyle("provision", "", " p1 | calm,,|nameless,  ,p2,broken", IsReservedCallerName, run);
  EXPECT_EQ(provision.body, "{\"ok\":true,\"provisioned\":2,\"failed\":[\"broken\"]}");
  EXPECT_NE(Wad("p1").find("PERSONALITY:  calm\n\n"), std::string::npos);
  EXPECT_EQ(Wad("p2").find("PERSONALITY"), std::string::npos);
  ASSERT_EQ(seeded.size(), 3u);
  EXPECT_EQ(seeded[0],
            "mw: memory.add mw, p1, onboarding, callsign persistent provision, memory context 'p1' provisioned for "
            "call sign p1 \xe2\x80\x94 this store is this individual's persistent memory");
  const std::pair<const char*, const char*> refused[] = {
      {"B", "400 Bad Request"}, {"", "400 Bad Request"}, {"x", "400 Bad Request"}};
  for (const auto& [mode, status] : refused) EXPECT_EQ(PostWorkstyle(mode, "a", "", nullptr, run).status, status);
  EXPECT_EQ(PostWorkstyle("a", "ok,bad.name", "", nullptr, run).status, "400 Bad Request");
  EXPECT_EQ(PostWorkstyle("b", "server", "", IsReservedCallerName, run).status, "400 Bad Request");
  EXPECT_EQ(PostWorkstyle("provision", "", "x|line\nmode=a", nullptr, run).status, "400 Bad Request");
  EXPECT_NE(ReadWorkstyleJson().find("\"mode\":\"provision\""), std::string::npos);
}

TEST(BotAdmin, CreateListContextsDelete) {
  chat_test::Workspace();
  EXPECT_EQ(CreateBot("Zed_1").status, "200 OK");
  EXPECT_EQ(CreateBot("Zed_1").body, "{\"ok\":false,\"error\":\"bot already exists\"}");
  EXPECT_EQ(CreateBot("a.b").status, "400 Bad Request");
  WriteFile(BotHomePath("Zed_1") + "/contexts.md", "# heading\n   proj  \n\t\t\n#skip\nZed_1\r\n");
  EXPECT_EQ(BotContexts("Zed_1").body, "{\"ok\":true,\"contexts\":[\"proj\",\"Zed_1\"]}");
  WriteFile(BotHomePath("Zed_1") + "/contexts.md", "# only a heading\n");
  EXPECT_EQ(BotContexts("Zed_1").body, "{\"ok\":true,\"contexts\":[\"Zed_1\"]}");
  const std::string list = BotsListJson();
  EXPECT_NE(list.find("{\"name\":\"Zed_1\",\"online\":false,\"seeded\":true}"), std::string::npos) << list;
  const BotAnswer deleted = DeleteBot("Zed_1");
  EXPECT_EQ(deleted.status, "200 OK");
  EXPECT_NE(deleted.body.find("/.trash/Zed_1-"), std::string::npos);
  EXPECT_EQ(BotsListJson().find("Zed_1"), std::string::npos);
  EXPECT_EQ(DeleteBot("Zed_1").status, "404 Not Found");
  EXPECT_EQ(DespawnBot("nobody").body, "{\"ok\":true,\"despawned\":\"nobody\"}");
}

TEST(BotsVerbs, WorkersAddAndTheRest) {
  chat_test::Workspace();
  InstallBotsVerbs(IsReservedCallerName);
  Console* none = nullptr;
  auto run = [&](const std::string& text) { return BotsModule(*none, "", text); };
  EXPECT_EQ(run(".workers.add(Sc Out!)"), "OK: worker 'scout' added to bot.cfg \xe2\x80\x94 home ready at "
                                          ".Marrowin/bots/scout/ (context/ + turns/)");
  WriteFile(chat_test::Workspace() + "/.Marrowin/config/bot.cfg", "  scout \r\n");
  EXPECT_EQ(run(".Workers.Add(scout)"), "OK: worker 'scout' is already in bot.cfg");
  EXPECT_EQ(run(".workers.add()"), "ERROR: usage  bots.workers.add(<botname>)");
  EXPECT_EQ(run(".workers.add"), "ERROR: usage  bots.workers.add(<botname>)");
  EXPECT_EQ(run(".workers.add(!!)"), "ERROR: bad bot name '!!'");
  EXPECT_EQ(run(".workers.add(Server)"), "ERROR: bad bot name 'Server'");
  EXPECT_EQ(run(".help"), "ERROR: unknown bots command 'help' (try: bots.workers.add(<botname>) | bots.spawn())");
}

}  // namespace
