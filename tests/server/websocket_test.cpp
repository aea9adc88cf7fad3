// The WebSocket door of an in-process server, driven by a raw client that
// can send what libraries never do. Each client joins under a name of its
// own; then a direct message to itself comes back exactly once, which is
// what these tests count.
#include <gtest/gtest.h>

#include "chat/ws_frame.h"
#include "server/page_key.h"
#include "server/ws_frame_reader.h"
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

TEST(WebSocketHandshake, RefusedPeers) {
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
  Client reboundClient(port, rebound);
  EXPECT_EQ(reboundClient.ReadHead().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
  EXPECT_EQ(reboundClient.Rest(),
            "{\"ok\":false,\"error\":\"Host 'evil.example:80' is not this server (DNS-rebinding guard)\"}");
  // The page's own origin passes only with this start's page key, which a
  // browser's page offers as a subprotocol: the answer names it, as a
  // browser requires. An Origin alone names an address another program may
  // hold.
  const std::string origin = "Origin: http://localhost:" + std::to_string(port) + "\r\n";
  Client bare(port, HandshakeRequest(origin));
  EXPECT_EQ(bare.ReadHead().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
  EXPECT_NE(bare.Rest().find("refused: no page key"), std::string::npos) << bare.Rest();
  Client stale(port, HandshakeRequest(origin + "Sec-WebSocket-Protocol: mw-page-key." + std::string(64, '0') + "\r\n"));
  EXPECT_EQ(stale.ReadHead().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u);
  EXPECT_EQ(stale.Rest(), std::string("{\"ok\":false,\"error\":\"") + kStalePageKey + "\"}");
  const std::string offered = "mw-page-key." + PageKey();
  Client own(port, HandshakeRequest(origin + "Sec-WebSocket-Protocol: chat, " + offered + "\r\n"));
  const std::string head = own.ReadHead();
  EXPECT_EQ(head.rfind("HTTP/1.1 101 ", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nSec-WebSocket-Protocol: " + offered + "\r\n"), std::string::npos) << head;
}

// What RFC 6455 section 4.2.1 asks of an opening handshake; the path does
// not matter.
TEST(WebSocketHandshake, OnlyASoundGetOfVersion13Opens) {
  const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
  const std::string upgrade = "Upgrade: WebSocket\r\nConnection: Upgrade\r\n";
  const std::string v13 = "Sec-WebSocket-Version: 13\r\n";
  struct Case {
    std::string request;  // up to the headers' end
    std::string status;
    std::string error;  // the JSON error text, "" for 101
  } cases[] = {
      {"GET /anything HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + key + v13, "101 Switching Protocols", ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n" + key + v13,
       "101 Switching Protocols", ""},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + key + "Sec-WebSocket-Version: 8\r\n",
       "426 Upgrade Required", "this server speaks WebSocket version 13"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + key, "426 Upgrade Required",
       "this server speaks WebSocket version 13"},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + upgrade + key + v13, "400 Bad Request",
       "a WebSocket opens with a GET request"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + v13, "400 Bad Request",
       "Sec-WebSocket-Key must be 16 bytes in Base64"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + "Sec-WebSocket-Key: c2hvcnQ=\r\n" + v13, "400 Bad Request",
       "Sec-WebSocket-Key must be 16 bytes in Base64"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n" + key + v13,
       "400 Bad Request", "Connection must say Upgrade"},
      // An HTTP/1.0 request, one with no version, and one without Host (or
      // with an empty one) are no opening handshake: the last three break
      // the rules of every head.
      {"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n" + upgrade + key + v13, "400 Bad Request",
       "a WebSocket opens with an HTTP/1.1 request"},
      {"GET /\r\nHost: 127.0.0.1\r\n" + upgrade + key + v13, "400 Bad Request",
       "the request line must be a method, a target and a version, one blank apart"},
      {"GET / HTTP/1.1\r\n" + upgrade + key + v13, "400 Bad Request",
       "an HTTP/1.1 request must send Host with this server's name"},
      {"GET / HTTP/1.1\r\nHost: \r\n" + upgrade + key + v13, "400 Bad Request",
       "an HTTP/1.1 request must send Host with this server's name"},
      // The key and the version are sent once: repeated, even with the same
      // value, they are no handshake.
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + key + key + v13, "400 Bad Request",
       "a WebSocket request must send Sec-WebSocket-Key once"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + key + "sec-websocket-key: c2Vjb25kIHNhbXBsZSBrZXk=\r\n" + v13,
       "400 Bad Request", "a WebSocket request must send Sec-WebSocket-Key once"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + key + v13 + v13, "400 Bad Request",
       "a WebSocket request must send Sec-WebSocket-Version once"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + upgrade + key + v13 + "Sec-WebSocket-Version: 8\r\n",
       "400 Bad Request", "a WebSocket request must send Sec-WebSocket-Version once"},
  };
  for (const Case& c : cases) {
    Client client(Shared().port(), c.request + "\r\n");
    const std::string head = client.ReadHead();
    EXPECT_EQ(head.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << c.request << head;
    if (c.error.empty()) continue;
    EXPECT_EQ(client.Rest(), "{\"ok\":false,\"error\":\"" + c.error + "\"}") << c.request;
    EXPECT_EQ(head.find("\r\nSec-WebSocket-Version: 13\r\n") != std::string::npos,
              c.status == "426 Upgrade Required")
        << head;
  }
}

namespace {

// A frame as a peer could send it: the first byte as given (FIN, reserved
// bits, opcode), the payload length in the shortest form or in the form
// asked for, a fixed mask unless told otherwise.
std::string RawFrame(std::uint8_t first, const std::string& payload, bool mask = true, int lengthForm = 0) {
  std::string frame(1, static_cast<char>(first));
  const std::uint64_t length = payload.size();
  const char maskBit = mask ? '\x80' : '\0';
  if (lengthForm == 0 && length < 126) {
    frame += static_cast<char>(maskBit | static_cast<char>(length));
  } else if (lengthForm == 126 || (lengthForm == 0 && length < 65536)) {
    frame += static_cast<char>(maskBit | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xff);
  } else {
    frame += static_cast<char>(maskBit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xff);
  }
  if (!mask) return frame + payload;
  const char key[4] = {0x37, static_cast<char>(0xfa), 0x21, 0x3d};
  frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

std::string Code(std::uint16_t code) { return {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)}; }

// An open, unjoined connection.
Client Opened() {
  Client client(Shared().port(), HandshakeRequest());
  EXPECT_EQ(client.ReadHead().rfind("HTTP/1.1 101 ", 0), 0u);
  return client;
}

}  // namespace

// Every frame rule of RFC 6455 section 5 a peer can break: the server
// answers with a close frame of the rule's code, then ends the connection.
TEST(WebSocketFrames, EveryBrokenRuleClosesWithItsCode) {
  const std::uint8_t fin = 0x80;
  const std::string text = ToSelf("nobody", "x");
  struct Case {
    const char* rule;
    std::string bytes;
    std::uint16_t code;
  } cases[] = {
      {"text that is not UTF-8", RawFrame(fin | kWsText, "ab\xff"), 1007},
      {"a surrogate in text", RawFrame(fin | kWsText, "\xed\xa0\x80"), 1007},
      {"an overlong form in text", RawFrame(fin | kWsText, "\xc0\xaf"), 1007},
      {"text ending inside a code point", RawFrame(kWsText, "a\xc3") + RawFrame(fin, ""), 1007},
      {"a bad byte in the second fragment", RawFrame(kWsText, "ok") + RawFrame(0, "\x80") + RawFrame(fin, "y"), 1007},
      {"reserved bit 1", RawFrame(fin | 0x40 | kWsText, text), 1002},
      {"reserved bit 2", RawFrame(fin | 0x20 | kWsText, text), 1002},
      {"reserved bit 3", RawFrame(fin | 0x10 | kWsPing, ""), 1002},
      {"an unmasked client frame", RawFrame(fin | kWsText, text, /*mask=*/false), 1002},
      {"an unmasked close", RawFrame(fin | kWsClose, Code(1000), false), 1002},
      {"a ping of 126 bytes", RawFrame(fin | kWsPing, std::string(126, 'p')), 1002},
      {"a pong of 126 bytes", RawFrame(fin | kWsPong, std::string(126, 'p')), 1002},
      {"a close of 126 bytes", RawFrame(fin | kWsClose, Code(1000) + std::string(124, 'r')), 1002},
      {"a fragmented ping", RawFrame(kWsPing, "a") + RawFrame(fin, "b"), 1002},
      {"reserved opcode 3", RawFrame(fin | 3, ""), 1002},
      {"reserved opcode 7", RawFrame(fin | 7, "x"), 1002},
      {"reserved opcode 11", RawFrame(fin | 11, ""), 1002},
      {"reserved opcode 15", RawFrame(fin | 15, "x"), 1002},
      {"a continuation with no message", RawFrame(fin | kWsContinuation, "x"), 1002},
      {"text inside a fragmented message", RawFrame(kWsText, "a") + RawFrame(fin | kWsText, "b"), 1002},
      {"binary inside a fragmented message", RawFrame(kWsBinary, "a") + RawFrame(kWsBinary, "b"), 1002},
      {"a close of one byte", RawFrame(fin | kWsClose, "\x03"), 1002},
      {"close code 999", RawFrame(fin | kWsClose, Code(999)), 1002},
      {"close code 1004", RawFrame(fin | kWsClose, Code(1004)), 1002},
      {"close code 1005", RawFrame(fin | kWsClose, Code(1005)), 1002},
      {"close code 1006", RawFrame(fin | kWsClose, Code(1006)), 1002},
      {"close code 1015", RawFrame(fin | kWsClose, Code(1015)), 1002},
      {"close code 2999", RawFrame(fin | kWsClose, Code(2999)), 1002},
      {"close code 5000", RawFrame(fin | kWsClose, Code(5000)), 1002},
      {"a close reason that is not UTF-8", RawFrame(fin | kWsClose, Code(1000) + "bye\xfe"), 1007},
      {"a 16-bit length below 126", RawFrame(fin | kWsText, "short", true, 126), 1002},
      {"a 64-bit length below 65536", RawFrame(fin | kWsText, "short", true, 127), 1002},
      {"a 64-bit length with its top bit set",
       std::string("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x05", 10) + "mask" + "hello", 1002},
      {"a frame over 1 MiB (its head alone)", RawFrame(fin | kWsBinary, std::string(kWsFrameLimit + 1, 'a')).substr(0, 14),
       1009},
  };
  for (const Case& c : cases) {
    Client client = Opened();
    client.Send(c.bytes);
    ws_test::Frame close = client.Read();
    EXPECT_EQ(close.opcode, kWsClose) << c.rule;
    EXPECT_EQ(close.payload.substr(0, 2), Code(c.code)) << c.rule;
    EXPECT_TRUE(client.Ended()) << c.rule;
  }
}

// What the rules allow goes through: fragments with control frames between
// them, a code point split between fragments, binary, the largest control
// frames; a close is answered with the peer's own code.
TEST(WebSocketFrames, WhatTheRulesAllowIsServed) {
  const std::uint8_t fin = 0x80;
  std::string name;
  Client client = Open(&name);
  client.Send(RawFrame(fin | kWsText, ToSelf(name, "plain")));
  ExpectOneAnswer(client, name);

  // A pong produces nothing; the ping after it is answered with its bytes.
  client.Send(RawFrame(fin | kWsPong, "zz") + RawFrame(fin | kWsPing, std::string(125, 'q')));
  ws_test::Frame pong = client.Read();
  EXPECT_EQ(pong.opcode, kWsPong);
  EXPECT_EQ(pong.payload, std::string(125, 'q'));

  // Three fragments with a ping and a pong between them, "é" cut between
  // two of them: the pong first, then the message once.
  client.Send(RawFrame(kWsText, ToSelf(name, "caf\xc3")));
  client.Send(RawFrame(kWsContinuation, "\xa9 two ") + RawFrame(fin | kWsPing, "p") + RawFrame(fin | kWsPong, ""));
  client.Send(RawFrame(fin | kWsContinuation, "three"));
  EXPECT_EQ(client.Read().opcode, kWsPong);
  ws_test::Frame joined = client.Read();
  EXPECT_NE(joined.payload.find("caf\xc3\xa9 two three"), std::string::npos) << joined.payload;

  // Binary, fragmented, and text whose pieces are empty.
  client.Send(RawFrame(kWsBinary, ToSelf(name, "bin")) + RawFrame(fin | kWsContinuation, "ary"));
  ExpectOneAnswer(client, name);
  client.Send(RawFrame(kWsText, "") + RawFrame(kWsContinuation, ToSelf(name, "e")) + RawFrame(fin | kWsContinuation, ""));
  ExpectOneAnswer(client, name);
  client.Send(RawFrame(fin | kWsPing, "end"));
  EXPECT_EQ(client.Read().payload, "end");

  // Each valid close is echoed with its code (its reason left out); an
  // empty close is answered with an empty one.
  const std::pair<std::string, std::string> closes[] = {
      {Code(1001), Code(1001)}, {Code(1000) + "bye \xc3\xa9", Code(1000)}, {Code(1014), Code(1014)},
      {Code(3000), Code(3000)}, {Code(4999), Code(4999)},                 {"", ""},
  };
  for (const auto& [sent, echoed] : closes) {
    Client closing = Opened();
    closing.Send(RawFrame(fin | kWsClose, sent));
    ws_test::Frame close = closing.Read();
    EXPECT_EQ(close.opcode, kWsClose);
    EXPECT_EQ(close.payload, echoed);
    EXPECT_TRUE(closing.Ended());
  }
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
    // Sixteen full fragments reach the message limit exactly; one byte
    // more is refused with 1009 as soon as its frame's head shows it.
    Client client = Open(&name);
    client.Send(ClientFrame(kWsText, ToSelf(name, std::string(kMiB - ToSelf(name, "").size(), 'a')), false));
    for (int i = 1; i < 16; ++i) client.Send(ClientFrame(kWsContinuation, std::string(kMiB, 'b'), false));
    client.Send(ClientFrame(kWsContinuation, "", true));
    ExpectOneAnswer(client, name);
    client.Send(ClientFrame(kWsText, std::string(kMiB, 'a'), false));
    for (int i = 1; i < 16; ++i) client.Send(ClientFrame(kWsContinuation, std::string(kMiB, 'b'), false));
    client.Send(ClientFrame(kWsContinuation, "c", false));
    ws_test::Frame close = client.Read();
    EXPECT_EQ(close.opcode, kWsClose);
    EXPECT_EQ(close.payload.substr(0, 2), Code(1009));
    EXPECT_TRUE(client.Ended());
  }
}
