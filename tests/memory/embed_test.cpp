// The embeddings client against a loopback stand-in speaking the embeddings
// server's JSON (vectors hashed from the prompt's words), its faults, and
// the embedding verbs through mw and a resident: embed on, add, semantic and
// fused replies, and keyword-only answers once the server is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "memory/embed_client.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/cli/stand_in.h"
#include "tests/server/test_server.h"

namespace {

using testing_client::HttpAnswerText;
using testing_client::StandIn;

// 768 components: one count per word of the prompt, hashed to a slot.
std::string VectorJsonFor(const std::string& request) {
  const std::size_t at = request.find("\"prompt\":\"");
  std::string prompt = at == std::string::npos ? "" : request.substr(at + 10);
  prompt = prompt.substr(0, prompt.rfind("\"}"));
  std::vector<int> counts(768, 0);
  std::string word;
  for (char c : prompt + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += char(std::tolower(static_cast<unsigned char>(c)));
    } else if (!word.empty()) {
      ++counts[std::hash<std::string>()(word) % 768];
      word.clear();
    }
  }
  std::string json = "{\"embedding\":[";
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) json += ',';
    json.append(std::to_string(counts[i])).append(".0");
  }
  return json + "]}";
}

StandIn::Responder Embedder() {
  return [](const std::string& request, bool&) { return HttpAnswerText("200 OK", VectorJsonFor(request)); };
}

EmbedSettings At(std::uint16_t port) {
  EmbedSettings settings;
  settings.port = port;
  settings.connectTimeoutMs = 1000;
  settings.idleTimeoutMs = 300;
  settings.totalTimeoutMs = 3000;
  return settings;
}

TEST(EmbedClientTest, ReplyShapesAreReadAsTheServerSendsThem) {
  const struct {
    const char* body;
    const char* key;
    bool ok;
    std::vector<float> vector;
  } cases[] = {
      {R"({"embedding":[0.5, -1e-05,2]})", "\"embedding\"", true, {0.5f, -1e-05f, 2.0f}},
      {R"({"embeddings":[ [1,2],[3,4]]})", "\"embeddings\"", true, {1.0f, 2.0f}},
      {R"({"embeddings":[[1]]})", "\"embedding\"", false, {}},  // the key matches only with its quotes
      {R"({"embedding":[]})", "\"embedding\"", false, {}},
      {R"({"embedding":[1, two]})", "\"embedding\"", false, {}},
      {R"({"embedding": 5})", "\"embedding\"", false, {}},
  };
  for (const auto& row : cases) {
    std::vector<float> out;
    EXPECT_EQ(ParseEmbeddingReply(row.body, row.key, out), row.ok) << row.body;
    if (row.ok) {
      EXPECT_EQ(out, row.vector) << row.body;
    }
  }
}

TEST(EmbedClientTest, FaultsAreFailuresAndThePromptArrivesAsValidJson) {
  StandIn good(Embedder());
  std::vector<float> vector;
  ASSERT_TRUE(EmbedClient("say \"hi\" \\ \n caf\xc3\xa9", At(good.port()), vector));
  EXPECT_EQ(vector.size(), 768u);
  const std::string request = good.lastRequest();
  EXPECT_NE(request.find("POST /api/embeddings HTTP/1.1"), std::string::npos);
  EXPECT_NE(request.find("User-Agent: Marrowin-embed/0.1"), std::string::npos);
  EXPECT_NE(request.find(R"({"model":"nomic-embed-text","prompt":"say \"hi\" \\ \n caf)" "\xc3\xa9\"}"),
            std::string::npos) << request;

  StandIn both(StandIn::Mode::kAnswer, HttpAnswerText("200 OK", R"({"embeddings":[[9]],"embedding":[7]})"));
  ASSERT_TRUE(EmbedClient("x", At(both.port()), vector));
  EXPECT_EQ(vector, std::vector<float>{7.0f});

  StandIn missing(StandIn::Mode::kAnswer, HttpAnswerText("404 Not Found", R"({"embedding":[1]})"));
  StandIn broken(StandIn::Mode::kAnswer, HttpAnswerText("500 Internal Server Error", R"({"embedding":[1]})"));
  StandIn silent(StandIn::Mode::kSilent);
  const std::uint16_t refused = testing_server::FreePort();
  for (std::uint16_t port : {missing.port(), broken.port(), silent.port(), refused}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(EmbedClient("x", At(port), vector)) << port;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(EmbedVerbsTest, ArmedContextsStoreVectorsAndSearchesFuseUntilTheServerGoes) {
  testing_mw::MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard guard(port, world.conf());
  auto stand = std::make_unique<StandIn>(Embedder());
  ASSERT_TRUE(MakeDirectories(world.conf() + "/config"));
  ASSERT_TRUE(platform::WriteWholeFile(world.conf() + "/config/Marrowin.cfg",
                                       "memory.embedport = " + std::to_string(stand->port()) + "\n"));
  auto mw = [&](const std::string& line) { return world.Run(port, {line}).out; };

  EXPECT_EQ(mw("memory.semantic bot, lane, anything"),
            "ERROR: context 'lane' has no embeddings \xe2\x80\x94 arm it (memory.embed on) and add memos first\n");
  EXPECT_EQ(mw("memory.embed bot, lane, ON"), "OK: semantic lane ARMED for context 'lane' \xe2\x80\x94 new memos embedded "
                                               "at ingest (needs ollama nomic-embed-text)\n");
  mw("memory.addmemo bot, lane, fruit, , , apples and pears in the orchard");
  mw("memory.add bot, lane, tools, , hammer and nails in the shed");
  EXPECT_EQ(mw("memory.embed bot, lane, status"), "OK: semantic lane for 'lane' is ARMED; stored vectors: present\n");
  EXPECT_EQ(mw("memory.semantic bot, lane, pears orchard"),
            "OK: 1 semantic match(es) for 'pears orchard':\n  fruit#1  cos=0.577  apples and pears in the orchard\n");
  EXPECT_EQ(mw("memory.keyword bot, lane, hammer"),
            "OK: 1 memo(s), keyword+semantic fused (RRF):\n  tools#1 [untyped] kw+sem rrf=0.0328\n");
  EXPECT_EQ(mw("memory.embed bot, lane, off"), "OK: semantic lane disarmed for context 'lane'\n");

  stand.reset();
  EXPECT_EQ(mw("memory.keyword bot, lane, hammer"), "OK: 1 memo hit(s):\n  tools#1 [untyped]\n");
  EXPECT_EQ(mw("memory.semantic bot, lane, hammer"),
            "ERROR: embedder unreachable (ollama nomic-embed-text) \xe2\x80\x94 cannot embed the query\n");
}

}  // namespace
