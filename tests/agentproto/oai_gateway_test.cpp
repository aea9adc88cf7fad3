// The gateway's wait in this process, against the chat core: a stand-in bot
// answers the participant's direct message under ChatMutex, as the chat's
// say path does, while others write to the participant too.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../server/test_server.h"
#include "agentproto/oai_gateway.h"
#include "bots/bot_home.h"
#include "chat/channels.h"
#include "chat/direct_messages.h"
#include "chat/dm_writer.h"
#include "platform/files.h"
#include "support/chat_mutex.h"
#include "support/roots.h"
#include "support/time.h"

namespace {

// The participant the gateway is waiting as; "" when none yet.
std::string WaitingParticipant() {
  std::lock_guard<std::mutex> lock(ChatMutex);
  for (const auto& [name, presence] : PresenceMap)
    if (name.rfind("oai-gateway#", 0) == 0) return name;
  return "";
}

// Answers the first participant that appears: a message from someone else
// and a channel-style push first (both to be passed over), then the bot's.
std::thread StandInBot(const std::string& bot, const std::string& reply) {
  return std::thread([bot, reply] {
    std::string participant;
    for (int i = 0; i < 12000 && (participant = WaitingParticipant()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lock(ChatMutex);
    SendDirectMessage("mallory", participant, "not the bot");
    PresenceMap[participant].pending.push_back("{\"type\":\"msg\",\"msg\":{\"kind\":\"say\",\"from\":\"" + bot +
                                               "\",\"text\":\"a channel line\"}}");
    SendDirectMessage(bot, participant, reply);
  });
}

// A temporary workspace with the chat's folders, as the resident makes them.
struct ChatRoot {
  ChatRoot() {
    std::filesystem::create_directories(WorkspaceRoot());
    EnsureChatFolders();
  }
  ~ChatRoot() {
    std::lock_guard<std::mutex> lock(ChatMutex);
    PresenceMap.clear();
  }
  testing_server::TempRoot root;
};

// A bot folder whose member is live in the chat: a model that can answer.
void LiveBot(const std::string& name) {
  std::filesystem::create_directories(BotsRootPath() + "/" + name);
  std::lock_guard<std::mutex> lock(ChatMutex);
  PresenceMap[name].lastSeenMs = static_cast<std::uint64_t>(NowEpochMs());
}

HttpAnswer Complete(const std::string& body) {
  HttpRequest request;
  request.loopback = true;
  request.body = body;
  return HandleChatCompletions(request);
}

TEST(OaiGateway, TheBotsDirectAnswerIsTheCompletion) {
  ChatRoot root;
  const std::string reply = "tab\there \"quoted\" \xc3\xa9 \\n\nline";
  const std::string escaped = "tab\\there \\\"quoted\\\" \xc3\xa9 \\\\n\\nline";
  struct Case {
    std::string body, contentType, answer;
  } cases[] = {
      {"{\"model\":\"alpha\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}", "application/json",
       "{\"id\":\"chatcmpl-mrw\",\"object\":\"chat.completion\",\"created\":0,\"model\":\"alpha\",\"choices\":[{"
       "\"index\":0,\"message\":{\"role\":\"assistant\",\"content\":\"" + escaped +
           "\"},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":0,\"completion_tokens\":0,"
           "\"total_tokens\":0}}"},
      {"{\"stream\":true,\"model\":\"alpha\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}",
       "text/event-stream",
       "data: {\"id\":\"chatcmpl-mrw\",\"object\":\"chat.completion.chunk\",\"created\":0,\"model\":\"alpha\","
       "\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"" + escaped +
           "\"},\"finish_reason\":null}]}\n\n"
           "data: {\"id\":\"chatcmpl-mrw\",\"object\":\"chat.completion.chunk\",\"created\":0,\"model\":\"alpha\","
           "\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"},
  };
  LiveBot("alpha");
  for (const Case& c : cases) {
    std::thread bot = StandInBot("alpha", reply);
    HttpAnswer answer = Complete(c.body);
    bot.join();
    EXPECT_EQ(answer.status, "200 OK");
    EXPECT_EQ(answer.contentType, c.contentType);
    EXPECT_EQ(answer.body, c.answer);
    // The participant is gone from the chat and never had an inbox folder.
    EXPECT_EQ(WaitingParticipant(), "");
    for (const auto& entry : std::filesystem::directory_iterator(BotsRootPath()))
      EXPECT_EQ(entry.path().filename().string().rfind("oai-gateway", 0), std::string::npos) << entry.path();
  }
}

TEST(OaiGateway, ParticipantsAreNumberedAndTheMessageReachesTheBot) {
  ChatRoot root;
  std::string first, second;
  // Parts joined by line feeds; any key order and spacing.
  const std::string bodies[] = {
      "{\"messages\":[{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"a\"},"
      "{\"type\":\"image_url\"},{\"type\":\"text\",\"text\":\"b\"}]}]}",
      "{ \"messages\" : [ {\"content\":\"hi\", \"role\" : \"user\"} ] }"};
  for (std::string* seen : {&first, &second}) {
    std::thread bot([seen] {
      for (int i = 0; i < 12000 && (*seen = WaitingParticipant()).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::lock_guard<std::mutex> lock(ChatMutex);
      SendDirectMessage("Beta", *seen, "ok");
    });
    // No model: the first answering bot in byte order.
    LiveBot("alpha");
    LiveBot("Beta");
    HttpAnswer answer = Complete(bodies[seen == &second]);
    bot.join();
    EXPECT_NE(answer.body.find("\"model\":\"Beta\""), std::string::npos) << answer.body;
  }
  EXPECT_EQ(first.substr(0, 12), "oai-gateway#");
  EXPECT_EQ(std::stoull(second.substr(12)), std::stoull(first.substr(12)) + 1);
  // What the bot was sent: the parts' texts joined, from the participant.
  std::string log;
  FlushDmWrites();  // the log lines are written after the chat lock
  ASSERT_TRUE(platform::ReadWholeFile(DmLogPath(), log).ok());
  EXPECT_NE(log.find("\"from\":\"" + first + "\",\"to\":\"Beta\",\"text\":\"a\\nb\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"from\":\"" + second + "\",\"to\":\"Beta\",\"text\":\"hi\""), std::string::npos) << log;
}

// A model nobody can answer as is refused at once; a member whose agent
// failed answers with an error, which is a 502 that no client retries.
TEST(OaiGateway, NobodyToAnswerAndFailedAgentsAreErrors) {
  ChatRoot root;
  std::filesystem::create_directories(BotsRootPath() + "/away");
  HttpAnswer away = Complete("{\"model\":\"away\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}");
  EXPECT_EQ(away.status, "404 Not Found");
  EXPECT_NE(away.body.find("\"code\":\"model_not_found\""), std::string::npos) << away.body;
  EXPECT_EQ(WaitingParticipant(), "");

  LiveBot("broken");
  std::thread bot = StandInBot("broken", "ERROR: claude could not be started: is it on PATH?");
  HttpAnswer failed = Complete("{\"model\":\"broken\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}");
  bot.join();
  EXPECT_EQ(failed.status, "502 Bad Gateway");
  EXPECT_EQ(failed.body,
            "{\"error\":{\"message\":\"broken: claude could not be started: is it on PATH?\",\"type\":\"server_error\","
            "\"code\":\"agent_failed\"}}");
  EXPECT_EQ(failed.headers, "x-should-retry: false\r\n");
}

}  // namespace
