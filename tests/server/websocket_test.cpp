// The WebSocket door of an in-process server, driven by a raw client that
// can send what libraries never do. Each client joins under a name of its
// own; then a direct message to itself comes back exactly once, which is
// what these tests count.
#include <gtest/gtest.h>

#include "chat/ws_frame.h"
#include "server/ws_handshake.h"
#include "test_server.h"
#include "ws_client.h"

using testing_server::Shared;
using ws_test::Client;
using ws_test::ClientFrame;
using ws_test::HandshakeRequest;

namespace {

// A name no other client of the test process uses.
std::string NextName() {
  static int counter = 0;
  return "wsframes" + std::to_string(++counter);
}

// Reads the answers to a first join: joined, the join record, the roster
// and the greeting. Each client joins a channel of its own name, so no
// other client's comings and goings reach it.
void ExpectJoined(Client& client, const std::string& name) {
  ws_test::Frame joined = client.Read();
  EXPECT_EQ(joined.payload.rfind("{\"type\":\"joined\",\"channel\":\"" + name + "\",\"name\":\"" + name + "\"", 0), 0u)
      << joined.payload;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Read().opcode, kWsText);
}

// Connected, upgraded and joined, with the handshake answer checked.
Client Open(std::string* name) {
  *name = NextName();
  Client client(Shared().port(), HandshakeRequest(), ClientFrame(kWsText, "join\n" + *name + "\n" + *name));
  std::string head = client.ReadHead();
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  ExpectJoined(client, *name);
  return client;
}

// What a client's message to itself looks like, and the message.
std::string ToSelf(const std::string& name, const std::string& text) { return "dm\n" + name + "\n" + text; }

void ExpectOneAnswer(Client& client, const std::string& name) {
  ws_test::Frame frame = client.Read();
  EXPECT_EQ(frame.opcode, kWsText);
  EXPECT_NE(frame.payload.find("\"kind\":\"dm\",\"from\":\"" + name + "\",\"to\":\"" + name + "\""),
            std::string::npos)
      << frame.payload;
}

}  // namespace

TEST(WebSocketFrames, EncodedHeaderSizes) {
  struct Case {
    size_t payload;
    std::string header;
  } cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, std::string("\x81\x7d", 2)},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, std::string("\x81\x7e\xff\xff", 4)},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    std::string frame = EncodeWsFrame(kWsText, std::string(c.payload, 'x'));
    EXPECT_EQ(frame.size(), c.header.size() + c.payload) << c.payload;
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.payload;
  }
}

TEST(WebSocketHandshake, SampleKeyAndAFrameInTheSamePacket) {
  EXPECT_EQ(WsAcceptValue(ws_test::kSampleKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  const std::string name = NextName();
  Client client(Shared().port(), HandshakeRequest(), ClientFrame(kWsText, "join\n" + name + "\n" + name));
  std::string head = client.ReadHead();
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
  ExpectJoined(client, name);
}

TEST(WebSocketHandshake, RefusedPeersAndMissingKey) {
  std::uint16_t port = Shared().port();
  struct Case {
    const char* headers;
    const char* error;
  } cases[] = {
      {"Origin: http://evil.example\r\n", "refused: cross-origin request"},
      {"Origin: http://127.0.0.1:1\r\n", "refused: cross-origin request"},
      {"Sec-Fetch-Site: cross-site\r\n", "refused: cross-site request"},
  };
  for (const Case& c : cases) {
    Client client(port, HandshakeRequest(c.headers));
    std::string head = client.ReadHead();
    EXPECT_EQ(head.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << c.headers;
    EXPECT_EQ(client.Rest(), std::string("{\"ok\":false,\"error\":\"") + c.error + "\"}") << c.headers;
  }
  // A DNS-rebound name in Host is refused like a foreign origin.
  std::string rebound = HandshakeRequest();
  rebound.replace(rebound.find("Host: 127.0.0.1"), 15, "Host: evil.example:80");
  EXPECT_EQ(Client(port, rebound).ReadHead().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
  // The page's own origin passes.
  Client own(port, HandshakeRequest("Origin: http://localhost:" + std::to_string(port) + "\r\n"));
  EXPECT_EQ(own.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
  // Without a key the socket closes unanswered; the path does not matter.
  Client keyless(port, "GET /anything HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: WebSocket\r\n\r\n");
  EXPECT_EQ(keyless.Rest(), "");
}

TEST(WebSocketFrames, UnmaskedPingPongAndFragments) {
  std::string name;
  Client client = Open(&name);
  client.Send(ClientFrame(kWsText, ToSelf(name, "plain"), true, /*mask=*/false));
  ExpectOneAnswer(client, name);

  // A pong produces nothing; the ping after it is answered with its bytes.
  client.Send(ClientFrame(kWsPong, "zz") + ClientFrame(kWsPing, "abc"));
  ws_test::Frame pong = client.Read();
  EXPECT_EQ(pong.opcode, kWsPong);
  EXPECT_EQ(pong.payload, "abc");

  // Three fragments with a ping between them: the pong first, then the
  // message once, and nothing after it.
  client.Send(ClientFrame(kWsText, ToSelf(name, "one "), false));
  client.Send(ClientFrame(kWsContinuation, "two ", false) + ClientFrame(kWsPing, "p"));
  client.Send(ClientFrame(kWsContinuation, "three", true));
  EXPECT_EQ(client.Read().opcode, kWsPong);
  ExpectOneAnswer(client, name);
  client.Send(ClientFrame(kWsPing, "end"));
  EXPECT_EQ(client.Read().payload, "end");
}

TEST(WebSocketFrames, CloseIsAnsweredWith1000) {
  std::string name;
  Client client = Open(&name);
  client.Send(ClientFrame(kWsClose, std::string("\x03\xe9", 2)));
  ws_test::Frame close = client.Read();
  EXPECT_EQ(close.opcode, kWsClose);
  EXPECT_EQ(close.payload, std::string("\x03\xe8", 2));
  EXPECT_TRUE(client.Ended());
}

TEST(WebSocketFrames, FrameAndMessageLimits) {
  const size_t kMiB = 1 << 20;
  std::string name;
  {
    Client client = Open(&name);
    client.Send(ClientFrame(kWsBinary, ToSelf(name, std::string(kMiB - ToSelf(name, "").size(), 'a'))));
    ExpectOneAnswer(client, name);
  }
  {
    // Only the head of a frame one byte too long: the end comes before any
    // payload is sent.
    Client client = Open(&name);
    std::string frame = ClientFrame(kWsText, std::string(kMiB + 1, 'a'));
    client.Send(frame.substr(0, 14));
    EXPECT_TRUE(client.Ended());
  }
  {
    // Sixteen full fragments reach the message limit exactly; one byte more ends it.
    Client client = Open(&name);
    client.Send(ClientFrame(kWsText, ToSelf(name, std::string(kMiB - ToSelf(name, "").size(), 'a')), false));
    for (int i = 1; i < 16; ++i) client.Send(ClientFrame(kWsContinuation, std::string(kMiB, 'b'), false));
    client.Send(ClientFrame(kWsContinuation, "", true));
    ExpectOneAnswer(client, name);
    client.Send(ClientFrame(kWsText, std::string(kMiB, 'a'), false));
    for (int i = 1; i < 16; ++i) client.Send(ClientFrame(kWsContinuation, std::string(kMiB, 'b'), false));
    client.Send(ClientFrame(kWsContinuation, "c", false));
    EXPECT_TRUE(client.Ended());
  }
}
