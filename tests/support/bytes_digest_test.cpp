#include "support/bytes_digest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Records written by one build are read by the next: the digest of given
// bytes never changes.
TEST(BytesDigest, IsTheSameOnEveryBuild) {
  struct Case {
    std::string bytes;
    std::uint64_t digest;
  };
  const Case cases[] = {
      {"", 0xef46db3751d8e999ull},
      {"x", 0x5c80c09683041123ull},
      {"mapped 1\n", 0x7212f463baf6a074ull},
      {std::string(100, 'a'), 0x375041e8b1decfb3ull},
  };
  for (const Case& c : cases) EXPECT_EQ(BytesDigest(c.bytes), c.digest) << c.bytes.size();
}

// One byte changed anywhere, in a run of any length (every path through the
// blocks, words and tail), and one byte more or less, give another digest.
TEST(BytesDigest, TellsEveryOneByteChangeApart) {
  for (std::size_t length = 1; length <= 130; ++length) {
    std::string bytes(length, 'q');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const std::uint64_t base = BytesDigest(bytes);
    std::set<std::uint64_t> seen{base};
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = bytes;
      changed[at] ^= 0x01;
      EXPECT_TRUE(seen.insert(BytesDigest(changed)).second) << length << " at " << at;
    }
    EXPECT_NE(BytesDigest(bytes + '\0'), base) << length;
    EXPECT_NE(BytesDigest(std::string_view(bytes).substr(1)), base) << length;
  }
}

}  // namespace
