// The bytes readers hold for unfinished messages: each reader's message
// limit counts its fragments as their heads arrive, readers that share a
// pool are refused room past the pool's limit before a payload is held,
// and what a reader held goes back to the pool when its message is handed
// on or the reader ends.
#include <gtest/gtest.h>

#include <memory>

#include "server/ws_frame_reader.h"
#include "ws_client.h"

namespace {

// The head of a masked client frame and its mask, without the payload.
std::string HeldTestHead(std::uint8_t opcode, std::size_t length, bool fin) {
  const std::string frame = ws_test::ClientFrame(opcode, std::string(length, 'x'), fin);
  return frame.substr(0, frame.size() - length);
}

std::unique_ptr<WsFrameReader> HeldTestReader(HeldBytePool& pool, std::size_t messageLimit) {
  auto reader = std::make_unique<WsFrameReader>();
  reader->SetMessageLimit(messageLimit, "message too big here");
  reader->ShareHeldBytes(pool, 10000, "no room here");
  return reader;
}

}  // namespace

TEST(HeldBytePool, ReservesUpToTheLimit) {
  HeldBytePool pool;
  EXPECT_TRUE(pool.Reserve(600, 1000));
  EXPECT_FALSE(pool.Reserve(401, 1000));
  EXPECT_TRUE(pool.Reserve(400, 1000));
  EXPECT_FALSE(pool.Reserve(1, 1000));
  EXPECT_FALSE(pool.Reserve(SIZE_MAX, 1000)) << "no overflow";
  pool.Release(600);
  EXPECT_EQ(pool.held(), 400u);
  EXPECT_TRUE(pool.Reserve(600, 1000));
}

TEST(WsHeldBytes, FragmentsCountAndThePoolIsShared) {
  HeldBytePool pool;
  auto first = HeldTestReader(pool, 8192);
  auto second = HeldTestReader(pool, 8192);

  // An unfinished message holds its room from the head of its frame on.
  first->Feed(HeldTestHead(kWsBinary, 6000, false));
  EXPECT_EQ(first->Next().kind, WsFrameReader::Kind::kNeedMore);
  EXPECT_EQ(pool.held(), 6000u);

  // The second finds no room: refused at the head, nothing of it held.
  second->Feed(HeldTestHead(kWsBinary, 5000, false));
  const WsFrameReader::Event refused = second->Next();
  EXPECT_EQ(refused.kind, WsFrameReader::Kind::kFail);
  EXPECT_EQ(refused.code, kWsCloseTryAgainLater);
  EXPECT_EQ(refused.payload, "no room here");
  EXPECT_EQ(pool.held(), 6000u);

  // The first's fragments add up against its own limit.
  first->Feed(std::string(6000, 'x'));  // the payload (masking does not matter to the count)
  EXPECT_EQ(first->Next().kind, WsFrameReader::Kind::kNeedMore);
  first->Feed(HeldTestHead(kWsContinuation, 2000, false));
  EXPECT_EQ(first->Next().kind, WsFrameReader::Kind::kNeedMore);
  EXPECT_EQ(pool.held(), 8000u);
  first->Feed(std::string(2000, 'x'));
  first->Feed(HeldTestHead(kWsContinuation, 193, true));
  const WsFrameReader::Event tooBig = first->Next();
  EXPECT_EQ(tooBig.kind, WsFrameReader::Kind::kFail);
  EXPECT_EQ(tooBig.code, kWsCloseTooBig);
  EXPECT_EQ(tooBig.payload, "message too big here");

  // A reader that ends gives its room back; a finished message gives its
  // back as it is handed on.
  first.reset();
  second.reset();
  EXPECT_EQ(pool.held(), 0u);
  auto third = HeldTestReader(pool, 8192);
  third->Feed(ws_test::ClientFrame(kWsText, std::string(4000, 'a'), false));
  third->Feed(ws_test::ClientFrame(kWsContinuation, std::string(4000, 'b'), true));
  const WsFrameReader::Event whole = third->Next();
  EXPECT_EQ(whole.kind, WsFrameReader::Kind::kMessage);
  EXPECT_EQ(whole.payload, std::string(4000, 'a') + std::string(4000, 'b'));
  EXPECT_EQ(pool.held(), 0u);
}
