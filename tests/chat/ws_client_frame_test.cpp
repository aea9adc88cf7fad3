// The client's WebSocket framing: header shapes at the length boundaries,
// masks from the kernel's random source, frames taken whole from a stream
// that arrives in pieces, the key and the upgrade request.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chat/ws_client_frame.h"

namespace {

TEST(WsClientFrame, HeadersAtEachLengthAndMasksThatRoundTrip) {
  const struct {
    std::size_t length;
    std::string header;  // before the 4 mask bytes
  } cases[] = {
      {0, "\x81\x80"},
      {5, "\x81\x85"},
      {125, "\x81\xFD"},
      {126, std::string("\x81\xFE\x00\x7E", 4)},
      {200, std::string("\x81\xFE\x00\xC8", 4)},
      {65535, std::string("\x81\xFE\xFF\xFF", 4)},
      {70000, std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
  };
  for (const auto& c : cases) {
    const std::string payload(c.length, 'x');
    std::string frame = EncodeWsClientFrame(kWsText, payload);
    ASSERT_EQ(frame.size(), c.header.size() + 4 + c.length) << c.length;
    EXPECT_EQ(frame.substr(0, c.header.size()), c.header) << c.length;
    std::uint8_t opcode = 0;
    std::string decoded;
    ASSERT_TRUE(DecodeWsFrame(frame, opcode, decoded)) << c.length;
    EXPECT_EQ(opcode, kWsText);
    EXPECT_EQ(decoded, payload);
    EXPECT_TRUE(frame.empty());
  }
  // Masks are fresh for every frame: 20 frames of one payload are not all
  // alike (a fixed or time-seeded mask would repeat).
  std::set<std::string> masks;
  for (int i = 0; i < 20; ++i) masks.insert(EncodeWsClientFrame(kWsText, "abc").substr(2, 4));
  EXPECT_GT(masks.size(), 15u);
}

TEST(WsClientFrame, DecodeWaitsForWholeFramesAndTakesThemInOrder) {
  const std::string one = EncodeWsFrame(kWsText, "{\"type\":\"joined\"}");
  const std::string two = EncodeWsFrame(kWsPing, "p");
  const std::string three = EncodeWsFrame(kWsText, std::string(300, 'y'));
  const std::string stream = one + two + three;
  std::string buffer;
  std::vector<std::string> got;
  for (char byte : stream) {  // one byte per receive: the worst split
    buffer.push_back(byte);
    std::uint8_t opcode = 0;
    std::string payload;
    while (DecodeWsFrame(buffer, opcode, payload)) got.push_back(std::to_string(opcode) + ":" + payload);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"1:{\"type\":\"joined\"}", "9:p", "1:" + std::string(300, 'y')}));
  EXPECT_TRUE(buffer.empty());

  std::string huge = std::string("\x81\x7F\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10);
  std::uint8_t opcode = 0;
  std::string payload;
  bool tooLarge = false;
  EXPECT_FALSE(DecodeWsFrame(huge, opcode, payload, &tooLarge));
  EXPECT_TRUE(tooLarge) << "an absurd length is refused, not waited for";
}

TEST(WsClientFrame, KeyAndUpgradeRequest) {
  const std::pair<std::string, std::string> base64[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : base64)
    EXPECT_EQ(Base64EncodeTwin(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()), text);
  const std::string key = NewWsClientKey();
  EXPECT_EQ(key.size(), 24u);
  EXPECT_NE(key, NewWsClientKey());
  EXPECT_EQ(WsUpgradeRequest(9999, "K"),
            "GET / HTTP/1.1\r\nHost: 127.0.0.1:9999\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: K\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(WsCloseStatus(1000), std::string("\x03\xE8", 2));
}

}  // namespace
