// The embeddings client against a loopback stand-in speaking the embeddings
// server's JSON (vectors hashed from the prompt's words), its faults, and
// the embedding verbs through mw and a resident: embed on, add, semantic and
// fused replies, and keyword-only answers once the server is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "memory/embed_client.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/socket_owner.h"
#include "support/disk_io.h"
#include "tests/cli/mw_process.h"
#include "tests/cli/stand_in.h"
#include "tests/memory/embed_stand_in.h"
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

constexpr unsigned kNobodyUid = 65534;

// "(root, uid 0)": an account as the embeddings status names it.
std::string AccountShown(unsigned uid) {
  const std::string name = platform::AccountLoginName(uid);
  return "(" + (name.empty() ? "" : name + ", ") + "uid " + std::to_string(uid) + ")";
}

// The status line of an embeddings server this test process holds.
std::string HeldByThisProcess(std::uint16_t port) {
  return "embeddings server 127.0.0.1:" + std::to_string(port) + " is held by this account " +
         AccountShown(platform::EffectiveUser()) + ", program test_memory: used\n";
}

// Time-outs that a stand-in on a loaded machine always answers within.
EmbedSettings At(std::uint16_t port) {
  EmbedSettings settings;
  settings.port = port;
  settings.connectTimeoutMs = 10000;
  settings.idleTimeoutMs = 10000;
  settings.totalTimeoutMs = 30000;
  return settings;
}

// A loopback server for one exchange whose answer is written by a script
// with the socket in hand: chunks with pauses, a trickle, a flood.
class ScriptedServer {
 public:
  using Script = std::function<void(const platform::Socket&)>;
  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = platform::BindListener(0, nullptr);
    platform::Listen(listener_, nullptr);
    port_ = platform::LocalPort(listener_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    platform::ShutdownBoth(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void Serve() {
    platform::AcceptedConnection accepted = platform::Accept(listener_);
    if (!accepted.socket.Valid()) return;
    platform::SetReceiveTimeout(accepted.socket, 2000);
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const long n = platform::Receive(accepted.socket, buffer, sizeof buffer);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    script_(accepted.socket);
  }

  Script script_;
  platform::Socket listener_;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::string Chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST(EmbedClientTest, ChunkedRepliesAreJoinedWhileFloodsAndTricklesEndInTime) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  const struct {
    const char* name;
    ScriptedServer::Script script;
    std::vector<float> vector;  // empty: a failure
  } cases[] = {
      {"chunked, a number cut across two chunks",
       [&](const platform::Socket& socket) {
         platform::SendAll(socket, head + "Transfer-Encoding: chunked\r\n\r\n" + Chunk(R"({"embedding":[0.25,1.)"));
         pause();
         platform::SendAll(socket, Chunk("5,-3e-2") + Chunk("]}"));
         pause();
         platform::SendAll(socket, "0\r\n\r\n");
       },
       {0.25f, 1.5f, -0.03f}},
      {"a reply beyond the size cap",
       [&](const platform::Socket& socket) {
         platform::SendAll(socket, head + "Content-Length: 20000000\r\n\r\n{\"embedding\":[");
         const std::string ones = [] {
           std::string text;
           for (int i = 0; i < 65536; ++i) text += "1,";
           return text;
         }();
         while (platform::SendAll(socket, ones)) {
         }
       },
       {}},
      {"a trickle of one byte every 50 ms",
       [&](const platform::Socket& socket) {
         platform::SendAll(socket, head + "Content-Length: 100000\r\n\r\n{\"embedding\":[");
         while (platform::SendAll(socket, "1")) std::this_thread::sleep_for(std::chrono::milliseconds(50));
       },
       {}},
  };
  for (const auto& row : cases) {
    ScriptedServer server(row.script);
    EmbedSettings settings = At(server.port());
    // Only the total time-out ends the flood and the trickle; a whole
    // reply gets all the time a loaded machine may need.
    if (row.vector.empty()) settings.totalTimeoutMs = 1500;
    std::vector<float> vector;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(EmbedClient("x", settings, vector), !row.vector.empty()) << row.name;
    // Ended by the total time-out, however slow the machine: the trickle
    // alone would last over an hour, the flood for ever.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << row.name;
    if (!row.vector.empty()) {
      EXPECT_EQ(vector, row.vector) << row.name;
    }
  }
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
      // Not a finite float: every cosine with it would be NaN.
      {R"({"embedding":[1, NaN]})", "\"embedding\"", false, {}},
      {R"({"embedding":[inf, 1]})", "\"embedding\"", false, {}},
      {R"({"embedding":[1e39]})", "\"embedding\"", false, {}},
      {R"({"embedding":[-1e400]})", "\"embedding\"", false, {}},
      {R"({"embedding":[1e-50, 2]})", "\"embedding\"", true, {0.0f, 2.0f}},  // below a float's range: 0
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
    // The fault ends the exchange, long before a total time-out of a minute.
    EmbedSettings settings = At(port);
    settings.totalTimeoutMs = 60000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(EmbedClient("x", settings, vector)) << port;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << port;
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
  auto mw = [&](const std::string& line) { return testing_mw::AnswerOf(world.Run(port, {line})); };

  EXPECT_EQ(mw("memory.semantic bot, lane, anything"),
            "ERROR: no context 'lane' \xe2\x80\x94 memory.contexts lists those there are\n");
  EXPECT_EQ(mw("memory.embed bot, lane, ON"), "OK: semantic lane ARMED for context 'lane' \xe2\x80\x94 new memos embedded "
                                               "at ingest (needs ollama nomic-embed-text)\n");
  EXPECT_EQ(mw("memory.semantic bot, lane, anything"),
            "ERROR: context 'lane' has no embeddings \xe2\x80\x94 arm it (memory.embed on) and add memos first\n");
  mw("memory.addmemo bot, lane, fruit, , , apples and pears in the orchard");
  mw("memory.add bot, lane, tools, , hammer and nails in the shed");
  EXPECT_EQ(mw("memory.embed bot, lane, status"),
            "OK: semantic lane for 'lane' is ARMED; stored vectors: present\n" + HeldByThisProcess(stand->port()));
  EXPECT_EQ(mw("memory.semantic bot, lane, pears orchard"),
            "OK: 1 semantic match(es) for 'pears orchard':\n  fruit#1  cos=0.577  apples and pears in the orchard\n");
  EXPECT_EQ(mw("memory.keyword bot, lane, hammer"),
            "OK: 1 memo(s), keyword+semantic fused (RRF):\n  tools#1 [untyped] kw+sem rrf=0.0328 \xe2\x80\x94 hammer and nails "
            "in the shed\n");
  EXPECT_EQ(mw("memory.embed bot, lane, off"), "OK: semantic lane disarmed for context 'lane'\n");

  const std::uint16_t standPort = stand->port();
  stand.reset();
  EXPECT_EQ(mw("memory.keyword bot, lane, hammer"),
            "OK: 1 memo hit(s):\n  tools#1 [untyped] \xe2\x80\x94 hammer and nails in the shed\n");
  EXPECT_EQ(mw("memory.semantic bot, lane, hammer"),
            "ERROR: embedder unreachable (ollama nomic-embed-text) \xe2\x80\x94 cannot embed the query\n");
  EXPECT_EQ(mw("memory.embed bot, lane, status"), "OK: semantic lane for 'lane' is off; stored vectors: present\n"
                                                  "embeddings server 127.0.0.1:" + std::to_string(standPort) +
                                                      ": nothing answers\n");
}

// An embeddings server of another account on the embeddings port: with
// meaning search on, a new memo and a query send it nothing, the memo is
// kept and found by keyword, and the replies and the status say why
// meaning search is off and which setting turns it on. Once the setting
// names that account, its server is used; unnamed again, it is sent
// nothing again.
TEST(EmbedVerbsTest, AnotherAccountsServerIsSentNothingUntilTheSettingNamesIt) {
  using testing_embed::EmbedStandIn;
  if (!EmbedStandIn::Possible(true)) GTEST_SKIP() << "playing another account needs root and /usr/bin/python3";
  EmbedStandIn stand("127.0.0.1", true);
  ASSERT_NE(stand.Port(), 0);
  testing_mw::MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard guard(port, world.conf());
  ASSERT_TRUE(MakeDirectories(world.conf() + "/config"));
  const std::string config = "memory.embedport = " + std::to_string(stand.Port()) + "\n";
  auto setConfig = [&](const std::string& text) {
    ASSERT_TRUE(platform::WriteWholeFile(world.conf() + "/config/Marrowin.cfg", text));
  };
  setConfig(config);
  auto mw = [&](const std::string& line) { return testing_mw::AnswerOf(world.Run(port, {line})); };
  const std::string nobody = platform::AccountLoginName(kNobodyUid);
  const std::string held = "127.0.0.1:" + std::to_string(stand.Port()) + " is held by another account " +
                           AccountShown(kNobodyUid);
  const std::string advice = "set net.loopbackaccounts = " + (nobody.empty() ? "65534" : nobody) + " to use it";
  const std::string off = "meaning search is off: " + held + "; " + advice + "; nothing was sent";
  const std::string kept = "OK: 1 memo hit(s):\n  deal#1 [untyped] \xe2\x80\x94 secret merger with acme on friday\n";

  mw("memory.embed bot, lane, on");
  EXPECT_EQ(mw("memory.add bot, lane, deal, , secret merger with acme on friday"),
            "OK: memory 'deal' added to context(s): lane\nWARNING: " + off + "\n");
  EXPECT_EQ(mw("memory.keyword bot, lane, merger"), kept);
  EXPECT_EQ(mw("memory.embed bot, lane, status"), "OK: semantic lane for 'lane' is ARMED; stored vectors: none\n"
                                                  "embeddings server " + held + ", program python3: refused; " +
                                                      advice + "\n");

  setConfig(config + "net.loopbackaccounts = " + (nobody.empty() ? "65534" : nobody) + "\n");
  EXPECT_EQ(mw("memory.addmemo bot, lane, fruit, , , apples and pears in the orchard"),
            "OK: memo 1 appended to 'fruit' in context(s): lane\n");
  EXPECT_EQ(mw("memory.embed bot, lane, status"), "OK: semantic lane for 'lane' is ARMED; stored vectors: present\n"
                                                  "embeddings server " + held + ", named by net.loopbackaccounts, "
                                                  "program python3: used\n");
  EXPECT_EQ(mw("memory.semantic bot, lane, pears orchard").rfind("OK: 1 semantic match(es) for 'pears orchard':\n"
                                                                 "  fruit#1  cos=", 0),
            0u);

  setConfig(config);
  EXPECT_EQ(mw("memory.semantic bot, lane, secret merger"), "ERROR: " + off + "\n");
  EXPECT_EQ(mw("memory.keyword bot, lane, merger"), kept + "WARNING: " + off + "\n");

  // Two add and two status probes and three queries: seven connections,
  // and only the two made while the setting named the account carried a
  // request.
  ASSERT_TRUE(stand.Saw(7));
  std::vector<std::string> requests;
  for (const std::string& bytes : stand.Connections()) {
    if (!bytes.empty()) requests.push_back(bytes);
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("\"prompt\":\"apples and pears in the orchard\""), std::string::npos) << requests[0];
  EXPECT_NE(requests[1].find("\"prompt\":\"pears orchard\""), std::string::npos) << requests[1];
}

// A query that waits for the embeddings server lets the interpreter and
// the context go: another line on the same context is answered meanwhile,
// and the query then answers as it would have.
TEST(EmbedVerbsTest, AQueryWaitingForTheEmbedderHoldsNoOtherLineBack) {
  testing_mw::MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard guard(port, world.conf());
  std::atomic<bool> stall{false};
  std::promise<void> asked, answer;
  std::shared_future<void> mayAnswer = answer.get_future().share();
  StandIn stand([&](const std::string& request, bool&) {
    if (stall.exchange(false)) {
      asked.set_value();
      mayAnswer.wait_for(std::chrono::seconds(60));
    }
    return HttpAnswerText("200 OK", VectorJsonFor(request));
  });
  ASSERT_TRUE(MakeDirectories(world.conf() + "/config"));
  ASSERT_TRUE(platform::WriteWholeFile(world.conf() + "/config/Marrowin.cfg",
                                       "memory.embedport = " + std::to_string(stand.port()) + "\n"));
  auto mw = [&](const std::string& line) { return testing_mw::AnswerOf(world.Run(port, {line})); };
  mw("memory.embed bot, lane, on");
  mw("memory.addmemo bot, lane, fruit, , , apples and pears in the orchard");

  stall = true;
  std::atomic<bool> queryDone{false};
  std::string query;
  std::thread querying([&] {
    query = mw("memory.semantic bot, lane, pears orchard");
    queryDone = true;
  });
  const bool reached = asked.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  if (reached) {
    EXPECT_EQ(mw("memory.getmemo bot, lane, fruit, 1"), "OK: memo 1/1 [untyped]\napples and pears in the orchard\n");
    EXPECT_FALSE(queryDone) << "the query ended before its embedding came";
  }
  answer.set_value();
  querying.join();
  ASSERT_TRUE(reached) << "the query never asked the embedder";
  EXPECT_EQ(query, "OK: 1 semantic match(es) for 'pears orchard':\n  fruit#1  cos=0.577  apples and pears in the orchard\n");
}

// MW_EMBED_SERVER=host:port names a real embeddings server (its model in
// MW_EMBED_MODEL, else the default); without it this case is skipped.
TEST(EmbedVerbsTest, ARealServerNamedByTheEnvironmentEmbedsAndSearches) {
  const char* named = std::getenv("MW_EMBED_SERVER");
  if (named == nullptr || *named == '\0') GTEST_SKIP() << "MW_EMBED_SERVER is not set: no real embeddings server";
  const std::string address = named;
  const std::size_t colon = address.rfind(':');
  ASSERT_NE(colon, std::string::npos) << "MW_EMBED_SERVER must be host:port";
  EmbedSettings settings;
  settings.host = address.substr(0, colon);
  settings.port = static_cast<std::uint16_t>(std::stoi(address.substr(colon + 1)));
  std::string config = "memory.embedhost = " + settings.host + "\nmemory.embedport = " + address.substr(colon + 1) + "\n";
  if (const char* model = std::getenv("MW_EMBED_MODEL")) {
    settings.model = model;
    config += "memory.embedmodel = " + settings.model + "\n";
  }
  std::vector<float> vector;
  ASSERT_TRUE(EmbedClient("apples and pears", settings, vector)) << "no vector from " << address;

  testing_mw::MwWorld world;
  const std::uint16_t port = testing_server::FreePort();
  testing_mw::ResidentGuard guard(port, world.conf());
  ASSERT_TRUE(MakeDirectories(world.conf() + "/config"));
  ASSERT_TRUE(platform::WriteWholeFile(world.conf() + "/config/Marrowin.cfg", config));
  auto mw = [&](const std::string& line) { return testing_mw::AnswerOf(world.Run(port, {line})); };
  mw("memory.embed bot, real, on");
  mw("memory.addmemo bot, real, fruit, , , apples and pears ripen in the orchard");
  mw("memory.addmemo bot, real, tools, , , hammer and nails lie in the shed");
  EXPECT_EQ(mw("memory.embed bot, real, status").rfind("OK: semantic lane for 'real' is ARMED; stored vectors: present\n", 0),
            0u);
  const std::string semantic = mw("memory.semantic bot, real, fruit trees");
  EXPECT_EQ(semantic.rfind("OK: ", 0), 0u) << semantic;
  EXPECT_NE(semantic.find("fruit#1"), std::string::npos) << semantic;
  const std::string fused = mw("memory.keyword bot, real, hammer");
  EXPECT_NE(fused.find("keyword+semantic fused (RRF)"), std::string::npos) << fused;
  EXPECT_NE(fused.find("tools#1 [untyped] kw+sem"), std::string::npos) << fused;
}

}  // namespace
