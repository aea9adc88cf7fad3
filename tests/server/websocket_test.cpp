// The WebSocket door of an in-process server, driven by a raw client that
// can send what libraries never do. Until the chat protocol answers joins,
// every complete message gets exactly one error push back, which is what
// these tests count.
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

const std::string kNotAvailable =
    "{\"type\":\"error\",\"error\":\"the chat protocol is not available in this build\"}";

// Connected and upgraded, with the handshake answer checked.
Client Open(const std::string& sameSend = "") {
  Client client(Shared().port(), HandshakeRequest(), sameSend);
  std::string head = client.ReadHead();
  EXPECT_EQ(head.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << head;
  return client;
}

void ExpectOneAnswer(Client& client) {
  ws_test::Frame frame = client.Read();
  EXPECT_EQ(frame.opcode, kWsText);
  EXPECT_EQ(frame.payload, kNotAvailable);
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
  Client client(Shared().port(), HandshakeRequest(), ClientFrame(kWsText, "msg\nhello"));
  std::string head = client.ReadHead();
  EXPECT_NE(head.find("\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << head;
  ExpectOneAnswer(client);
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
  Client client = Open();
  client.Send(ClientFrame(kWsText, "msg\nplain", true, /*mask=*/false));
  ExpectOneAnswer(client);

  // A pong produces nothing; the ping after it is answered with its bytes.
  client.Send(ClientFrame(kWsPong, "zz") + ClientFrame(kWsPing, "abc"));
  ws_test::Frame pong = client.Read();
  EXPECT_EQ(pong.opcode, kWsPong);
  EXPECT_EQ(pong.payload, "abc");

  // Three fragments with a ping between them: the pong first, then the
  // message once, and nothing after it.
  client.Send(ClientFrame(kWsText, "msg\none ", false));
  client.Send(ClientFrame(kWsContinuation, "two ", false) + ClientFrame(kWsPing, "p"));
  client.Send(ClientFrame(kWsContinuation, "three", true));
  EXPECT_EQ(client.Read().opcode, kWsPong);
  ExpectOneAnswer(client);
  client.Send(ClientFrame(kWsPing, "end"));
  EXPECT_EQ(client.Read().payload, "end");
}

TEST(WebSocketFrames, CloseIsAnsweredWith1000) {
  Client client = Open();
  client.Send(ClientFrame(kWsClose, std::string("\x03\xe9", 2)));
  ws_test::Frame close = client.Read();
  EXPECT_EQ(close.opcode, kWsClose);
  EXPECT_EQ(close.payload, std::string("\x03\xe8", 2));
  EXPECT_TRUE(client.Ended());
}

TEST(WebSocketFrames, FrameAndMessageLimits) {
  const size_t kMiB = 1 << 20;
  {
    Client client = Open();
    client.Send(ClientFrame(kWsBinary, std::string(kMiB, 'a')));
    ExpectOneAnswer(client);
  }
  {
    // Only the head of a frame one byte too long: the end comes before any
    // payload is sent.
    Client client = Open();
    std::string frame = ClientFrame(kWsText, std::string(kMiB + 1, 'a'));
    client.Send(frame.substr(0, 14));
    EXPECT_TRUE(client.Ended());
  }
  {
    // Sixteen full fragments reach the message limit exactly; one byte more ends it.
    Client client = Open();
    client.Send(ClientFrame(kWsText, std::string(kMiB, 'a'), false));
    for (int i = 1; i < 16; ++i) client.Send(ClientFrame(kWsContinuation, std::string(kMiB, 'b'), false));
    client.Send(ClientFrame(kWsContinuation, "", true));
    ExpectOneAnswer(client);
    client.Send(ClientFrame(kWsText, std::string(kMiB, 'a'), false));
    for (int i = 1; i < 16; ++i) client.Send(ClientFrame(kWsContinuation, std::string(kMiB, 'b'), false));
    client.Send(ClientFrame(kWsContinuation, "c", false));
    EXPECT_TRUE(client.Ended());
  }
}
