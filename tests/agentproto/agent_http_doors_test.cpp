// The agent doors on a real resident: the body classifier of the four POST
// paths, /interp, the agent card, the gateway's request errors, the
// catalogue routes, and who may use each. Peers from 127.0.0.2 stand for
// outside peers (MW_TEST_NARROW_LOOPBACK=1).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "../server/test_server.h"
#include "mcp_session.h"

using testing_mw::MwWorld;
using testing_server::Answer;
using testing_server::Request;

namespace {

class NarrowResident {
 public:
  NarrowResident() : port_(testing_server::FreePort()) {
    world_.AddEnvironment("MW_TEST_NARROW_LOOPBACK=1");
    std::filesystem::create_directories(world_.conf());
    for (const char* bot : {"alpha", "Beta", "versioncontrol", "a b", ".hidden", "dot.ted"})
      std::filesystem::create_directories(world_.conf() + "/.Marrowin/bots/" + bot);
    int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_ = world_.Start(world_.Args(port_, {"boot"}), dup(devNull), dup(devNull), devNull);
    close(devNull);
    for (int i = 0; i < 1200 && ProbeResident(port_) != kProbeSameVersion; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~NarrowResident() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  MwWorld world_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

// One request from the given loopback address.
Answer From(std::uint16_t port, const std::string& from, const std::string& method, const std::string& target,
            const std::string& body = "", const std::string& headers = "") {
  platform::Socket socket = platform::ConnectLoopback(port, 5000, from);
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
  if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  platform::SendAll(socket, request + "\r\n" + body);
  std::string raw;
  char buffer[4096];
  long n;
  while ((n = platform::Receive(socket, buffer, sizeof buffer)) > 0) raw.append(buffer, static_cast<size_t>(n));
  return testing_server::Parse(raw);
}

std::string RpcError(int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":null,\"error\":{\"code\":" + std::to_string(code) + ",\"message\":\"" +
         message + "\"}}";
}

std::string IdError(const std::string& id, int code, const std::string& message) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + id + ",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":\"" + message + "\"}}";
}

const char badVersion[] = "invalid request: jsonrpc must be \\\"2.0\\\"";

std::string GatewayError(const std::string& message) {
  return "{\"error\":{\"message\":\"" + message + "\",\"type\":\"invalid_request_error\",\"code\":null}}";
}

TEST(AgentHttpDoors, BodiesGoToTheirProtocolOnEveryPath) {
  NarrowResident resident;
  const std::uint16_t port = resident.port();
  struct Case {
    std::string body;
    std::string status;
    std::string reply;  // whole body, or "~" + a part of it
  } cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", "200 OK",
       "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32001,\"message\":\"Task not found\"}}"},
      {"{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}", "200 OK", "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}"},
      {"{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"message/stream\"}", "200 OK",
       "{\"jsonrpc\":\"2.0\",\"id\":3,\"error\":{\"code\":-32601,\"message\":\"method not found: message/stream\"}}"},
      // Both keys: the method wins.
      {"{\"jsonrpc\":\"2.0\",\"messages\":[],\"id\":4,\"method\":\"ping\"}", "200 OK", "{\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{}}"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}", "202 Accepted", ""},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"tasks/cancel\",\"id\":", "200 OK", RpcError(-32700, "parse error")},
      {"{\"model\":\"x\",\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}", "404 Not Found",
       "{\"error\":{\"message\":\"The model 'x' does not exist or no member of the chat can answer as it (GET "
       "/v1/models lists those that can)\",\"type\":\"invalid_request_error\",\"code\":\"model_not_found\"}}"},
      // No request of any protocol, a batch, whitespace first: the JSON-RPC
      // envelope of the MCP door answers.
      {"{\"params\":{\"method\":\"ping\"},\"id\":5}", "200 OK",
       "{\"jsonrpc\":\"2.0\",\"id\":5,\"error\":{\"code\":-32600,\"message\":\"invalid request: missing method\"}}"},
      {"[{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\"}]", "200 OK", "[{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{}}]"},
      {" {\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}", "200 OK", "{\"jsonrpc\":\"2.0\",\"id\":7,\"result\":{}}"},
      {"fs:ls", "400 Bad Request", RpcError(-32700, "parse error")},
      {"{}", "400 Bad Request", RpcError(-32600, "invalid request: missing method")},
      // Only JSON-RPC 2.0 is served, by either protocol.
      {"{\"id\":8,\"method\":\"ping\"}", "200 OK", IdError("8", -32600, badVersion)},
      {"{\"jsonrpc\":\"1.0\",\"id\":8,\"method\":\"ping\"}", "200 OK", IdError("8", -32600, badVersion)},
      {"{\"id\":9,\"method\":\"tasks/get\",\"params\":{\"id\":\"42\"}}", "200 OK", IdError("9", -32600, badVersion)},
      {"{\"method\":\"notifications/initialized\"}", "400 Bad Request", RpcError(-32600, badVersion)},
      // A2A's own params and the methods of what its card says it lacks.
      {"{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"tasks/get\",\"params\":{}}", "200 OK",
       IdError("10", -32602, "invalid params: id must be the task id, a string")},
      {"{\"jsonrpc\":\"2.0\",\"id\":11,\"method\":\"tasks/pushNotificationConfig/set\",\"params\":{\"taskId\":\"t\","
       "\"pushNotificationConfig\":{\"url\":\"http://127.0.0.1:1/\"}}}",
       "200 OK", IdError("11", -32003, "Push Notification is not supported")},
  };
  for (const char* path : {"/", "/rpc", "/mcp", "/a2a"}) {
    for (const Case& c : cases) {
      Answer answer = Request(port, "POST", path, "Content-Type: application/json\r\n", c.body);
      EXPECT_EQ(answer.status, c.status) << path << " " << c.body;
      EXPECT_EQ(answer.body, c.reply) << path << " " << c.body;
    }
    // A body in chunks is the same body.
    const Answer chunked = testing_server::Parse(testing_server::RawExchange(
        port, std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n11\r\n{\"jsonrpc\":\"2.0\",\r\n18\r\n\"id\":12,\"method\":\"ping\"}\r\n0\r\n\r\n"));
    EXPECT_EQ(chunked.status, "200 OK") << path;
    EXPECT_EQ(chunked.body, "{\"jsonrpc\":\"2.0\",\"id\":12,\"result\":{}}") << path;
  }
}

TEST(AgentHttpDoors, OnlyTrustedLocalClientsReachTheDoors) {
  NarrowResident resident;
  const std::uint16_t port = resident.port();
  const std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  const std::string a2a = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tasks/get\"}";
  const std::string chat = "{\"messages\":[{\"role\":\"user\",\"content\":\"hi\"}]}";
  using Form = std::string (*)(const std::string& reason);
  const Form rpc = [](const std::string& reason) { return RpcError(-32600, reason); };
  const Form gateway = [](const std::string& reason) { return GatewayError(reason); };
  const Form text = [](const std::string& reason) { return reason; };
  struct Case {
    std::string method, target, body, outside;
    Form form;
  } cases[] = {
      {"POST", "/mcp", ping, "mcp is loopback-only", rpc},
      {"POST", "/", a2a, "loopback only", rpc},
      {"POST", "/rpc", chat, "loopback only", rpc},
      {"POST", "/a2a", "[]", "a2a is loopback-only", rpc},
      {"POST", "/v1/chat/completions", chat, "oai-gateway is loopback-only", gateway},
      {"GET", "/v1/models", "", "oai-gateway is loopback-only", gateway},
      {"GET", "/interp?cmd=fs:ls", "", "interp is loopback-only", text},
      {"POST", "/interp", "fs:ls", "interp is loopback-only", text},
  };
  // What a page in the browser sends, and the reason each door gives it:
  // the peer is on loopback, so that is never what is refused.
  const std::pair<std::string, std::string> foreign[] = {
      {"Origin: http://evil.example\r\n", "refused: cross-origin request"},
      {"Host: evil.example\r\n", "Host 'evil.example' is not this server (DNS-rebinding guard)"},
      {"Host: 127.0.0.1.evil.example:80\r\n",
       "Host '127.0.0.1.evil.example:80' is not this server (DNS-rebinding guard)"},
      {"Sec-Fetch-Site: cross-site\r\n", "refused: cross-site request"},
  };
  for (const Case& c : cases) {
    Answer outside = From(port, "127.0.0.2", c.method, c.target, c.body);
    EXPECT_EQ(outside.status, "403 Forbidden") << c.target;
    EXPECT_EQ(outside.body, c.form(c.outside)) << c.target;
    for (const auto& [header, reason] : foreign) {
      // The request line's Host comes first; a second Host header is the
      // one a rebinding page would send, so replace rather than add.
      std::string headers = header.rfind("Host:", 0) == 0 ? "" : header;
      Answer page = header.rfind("Host:", 0) == 0
                        ? testing_server::Parse(testing_server::RawExchange(
                              port, c.method + " " + c.target + " HTTP/1.1\r\n" + header + "Content-Length: " +
                                        std::to_string(c.body.size()) + "\r\n\r\n" + c.body))
                        : Request(port, c.method, c.target, headers, c.body);
      EXPECT_EQ(page.status, "403 Forbidden") << c.target << " " << header;
      EXPECT_EQ(page.body, c.form(reason)) << c.target << " " << header;
    }
  }
  // The card and the catalogue are public.
  for (const char* path : {"/.well-known/agent.json", "/.well-known/agent-card.json"}) {
    Answer card = From(port, "127.0.0.2", "GET", path);
    EXPECT_EQ(card.status, "200 OK") << path;
    EXPECT_NE(card.body.find("\"url\":\"http://127.0.0.1:" + std::to_string(port) + "/a2a\""), std::string::npos)
        << card.body;
    EXPECT_NE(card.body.find("\"protocolVersion\":\"0.2.0\""), std::string::npos);
  }
  EXPECT_EQ(From(port, "127.0.0.2", "GET", "/skills").status, "200 OK");
  // Only local clients keep a connection open between requests.
  Answer kept = From(port, "127.0.0.2", "GET", "/skills", "", "Connection: keep-alive\r\n");
  EXPECT_NE(kept.head.find("\r\nConnection: close\r\n"), std::string::npos) << kept.head;
}

TEST(AgentHttpDoors, InterpRunsOneLineAsTheNamedCaller) {
  NarrowResident resident;
  const std::uint16_t port = resident.port();
  Answer made = Request(port, "POST", "/interp", "",
                        "fsmk:file <path>i.txt</path><content><![CDATA[inside]]></content>");
  EXPECT_EQ(made.status, "200 OK");
  EXPECT_NE(made.body.find("OK: created file i.txt"), std::string::npos) << made.body;
  struct Case {
    std::string target, body, status, part;
  } cases[] = {
      {"/interp?cmd=fs:cat+i.txt", "", "200 OK", "inside"},
      {"/interp?cmd=fs:cat%20i.txt&bot=helper-1", "", "200 OK", "inside"},
      {"/interp?cmd=fs:cat+no-such.txt", "", "200 OK", "ERROR: "},
      {"/interp", "", "400 Bad Request", "cmd required (query ?cmd= or POST body)"},
      {"/interp?bot=console&cmd=fs:ls", "", "403 Forbidden", "bot name is reserved"},
      {"/interp?bot=mcp&cmd=fs:ls", "", "403 Forbidden", "bot name is reserved"},
      {"/interp?bot=..&cmd=fs:ls", "", "400 Bad Request", "bot name must be"},
      {"/interp?bot=a%2Fb&cmd=fs:ls", "", "400 Bad Request", "bot name must be"},
      {"/interp?bot=console%00&cmd=fs:ls", "", "400 Bad Request", "bot name must be"},
  };
  for (const Case& c : cases) {
    Answer answer = Request(port, c.body.empty() ? "GET" : "POST", c.target, "", c.body);
    EXPECT_EQ(answer.status, c.status) << c.target;
    EXPECT_NE(answer.body.find(c.part), std::string::npos) << c.target << ": " << answer.body;
  }
}

TEST(AgentHttpDoors, GatewayListsBotFoldersAndRefusesEmptyRequests) {
  NarrowResident resident;
  const std::uint16_t port = resident.port();
  // A bot folder is a model only while its member can answer: these two
  // read the chat by long poll, the other folders' members are away.
  EXPECT_EQ(Request(port, "GET", "/v1/models").body, "{\"object\":\"list\",\"data\":[]}");
  for (const char* bot : {"alpha", "Beta", "dot.ted"}) {
    EXPECT_EQ(Request(port, "GET", std::string("/chat/next?bot=") + bot).status, "200 OK") << bot;
  }
  Answer models = Request(port, "GET", "/v1/models");
  EXPECT_EQ(models.status, "200 OK");
  EXPECT_EQ(models.body,
            "{\"object\":\"list\",\"data\":[{\"id\":\"Beta\",\"object\":\"model\",\"created\":0,\"owned_by\":"
            "\"Marrowin\"},{\"id\":\"alpha\",\"object\":\"model\",\"created\":0,\"owned_by\":\"Marrowin\"}]}");
  Answer noUser = Request(port, "POST", "/v1/chat/completions", "",
                          "{\"messages\":[{\"role\":\"user\",\"content\":\"hi\"},{\"role\":\"user\",\"content\":"
                          "[{\"type\":\"image_url\"}]}]}");
  EXPECT_EQ(noUser.status, "400 Bad Request");
  EXPECT_EQ(noUser.body, GatewayError("no user message in request"));
  Answer broken = Request(port, "POST", "/v1/chat/completions", "",
                          "{\"messages\":[{\"role\":\"user\",\"content\":\"\\ud800\"}],\"model\":\"alpha\"}");
  EXPECT_EQ(broken.status, "400 Bad Request");
  EXPECT_EQ(broken.body, GatewayError("request body is not valid JSON"));
}

TEST(AgentHttpDoors, CatalogueRoutes) {
  NarrowResident resident;
  const std::uint16_t port = resident.port();
  Answer skills = Request(port, "GET", "/skills");
  EXPECT_EQ(skills.status, "200 OK");
  EXPECT_EQ(skills.body.rfind("{\"skills\":[{\"name\":\"firewall\",\"description\":\"A cognitive", 0), 0u);
  EXPECT_NE(skills.body.find("before \\\"obviously.\\\""), std::string::npos);
  struct Case {
    std::string path, status, type, start;
  } cases[] = {
      {"/skills/marrowin-vc", "200 OK", "text/markdown; charset=utf-8", "---\nname: marrowin-vc\ndescription: "},
      {"/skills/Firewall", "404 Not Found", "text/plain", "no such skill"},
      {"/skills/", "404 Not Found", "text/plain", "no such skill"},
      {"/skills/firewall%2F..", "404 Not Found", "text/plain", "no such skill"},
      {"/prompts", "200 OK", "application/json",
       "{\"prompts\":[{\"name\":\"OptimizeAndCompactMyWADforAnthropicModelsWithAssignedContextMemoryOnly\""},
      {"/prompts/OptimizeAndCompactMyWADforAnthropicModelsWithAssignedContextMemoryOnly", "200 OK",
       "text/markdown; charset=utf-8", "# Optimize"},
      {"/prompts/x", "404 Not Found", "text/plain", "no such prompt"},
  };
  for (const Case& c : cases) {
    Answer answer = Request(port, "GET", c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_NE(answer.head.find("Content-Type: " + c.type + "\r\n"), std::string::npos) << c.path;
    EXPECT_EQ(answer.body.rfind(c.start, 0), 0u) << c.path << ": " << answer.body.substr(0, 80);
  }
}

}  // namespace
