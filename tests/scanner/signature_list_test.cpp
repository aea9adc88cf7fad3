// The known-malware list: its line grammar (whole and fed in pieces of
// every size), the digest set, and loading the list file into the
// process-wide set.
#include <gtest/gtest.h>

#include <string>

#include "../chat/chat_workspace.h"
#include "scanner/signature_db.h"
#include "support/disk_io.h"

namespace {

const std::string kLower = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
const std::string kOther = "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff0000";

std::string Only(const DigestSet& set, const std::string& hex) {
  Digest digest{};
  if (!ParseDigestHex(hex, digest)) return "bad hex";
  return set.size() == 1 && set.Contains(digest) ? "" : "set of " + std::to_string(set.size());
}

}  // namespace

TEST(SignatureList, LineGrammar) {
  struct Case {
    const char* what;
    std::string text;
    std::string digest;  // the one digest expected, "" for none
  };
  const Case cases[] = {
      {"a bare digest", kLower, kLower},
      {"CR LF ended", kLower + "\r\n", kLower},
      {"quoted upper case with more fields", "\"" + kUpper + "\",\"2024-01-01\",\"x\"", kLower},
      {"blanks, TABs and quotes before", " \t\"\t " + kLower, kLower},
      {"65 hex digits give the first 64", kLower + "a", kLower},
      {"63 hex digits give nothing", kLower.substr(0, 63) + "\n", ""},
      {"63 and a CR give nothing", kLower.substr(0, 63) + "\r", ""},
      {"a comment", "# " + kLower, ""},
      {"a comment after blanks", "  #" + kLower, ""},
      {"a letter first", "x" + kLower, ""},
      {"blanks only", " \t \"\n\n", ""},
      {"a non-hex byte inside", kLower.substr(0, 10) + "g" + kLower.substr(11), ""},
  };
  for (const Case& c : cases) {
    const DigestSet set = ParseSignatureList(c.text);
    if (c.digest.empty()) {
      EXPECT_EQ(set.size(), 0u) << c.what;
    } else {
      EXPECT_EQ(Only(set, c.digest), "") << c.what;
    }
  }
}

TEST(SignatureList, PiecesOfAnySizeReadAsTheWhole) {
  const std::string text = "# recent\r\n" + kUpper + "\r\n\"" + kOther + "\",x\n\n" + kLower + "\n" +
                           kLower.substr(0, 40) + "\n" + std::string(100000, 'a') + "\n  " + kOther;
  for (std::size_t piece : {1u, 2u, 7u, 63u, 64u, 65u, 4096u}) {
    SignatureListParser parser;
    for (std::size_t at = 0; at < text.size(); at += piece)
      parser.Feed(text.data() + at, std::min(piece, text.size() - at));
    const DigestSet set = parser.Finish();
    // The same digest twice counts once; 100000 hex digits give their first 64.
    EXPECT_EQ(set.size(), 3u) << piece;
    Digest digest{};
    ASSERT_TRUE(ParseDigestHex(std::string(64, 'a'), digest));
    EXPECT_TRUE(set.Contains(digest)) << piece;
  }
}

TEST(SignatureList, DigestSetHoldsManyAndTheZeroDigest) {
  DigestSet set;
  Digest digest{};
  EXPECT_FALSE(set.Contains(digest));
  EXPECT_TRUE(set.Insert(digest));  // all zeros: the one value no slot can hold
  EXPECT_FALSE(set.Insert(digest));
  for (std::uint32_t i = 1; i <= 50000; ++i) {
    Digest d{};
    // Same first eight bytes for many: the probe chains must hold.
    d[0] = static_cast<std::uint8_t>(i % 3);
    d[31] = static_cast<std::uint8_t>(i);
    d[30] = static_cast<std::uint8_t>(i >> 8);
    d[29] = static_cast<std::uint8_t>(i >> 16);
    EXPECT_TRUE(set.Insert(d));
  }
  EXPECT_EQ(set.size(), 50001u);
  set.Reserve(300000);  // a larger table keeps every digest
  EXPECT_FALSE(set.Insert(digest));
  for (std::uint32_t i = 1; i <= 50000; i += 997) {
    Digest d{};
    d[0] = static_cast<std::uint8_t>(i % 3);
    d[31] = static_cast<std::uint8_t>(i);
    d[30] = static_cast<std::uint8_t>(i >> 8);
    d[29] = static_cast<std::uint8_t>(i >> 16);
    EXPECT_TRUE(set.Contains(d)) << i;
  }
  EXPECT_EQ(set.size(), 50001u);
  Digest absent{};
  absent[5] = 1;
  EXPECT_FALSE(set.Contains(absent));
  EXPECT_TRUE(set.Contains(digest));
  EXPECT_EQ(DigestHex(digest), std::string(64, '0'));
}

TEST(SignatureList, LoadingReplacesTheSetWholeAndAMissingFileEmptiesIt) {
  chat_test::Workspace();
  MakeDirectories(SigsDir());
  chat_test::WriteFile(SignatureDbPath(), "# list\n" + kLower + "\n" + kUpper + "\n" + kOther + "\n");
  EXPECT_EQ(LoadSignatureDb(), 2u);
  EXPECT_EQ(SignatureCount(), 2u);
  Digest digest{};
  ASSERT_TRUE(ParseDigestHex(kOther, digest));
  EXPECT_TRUE(SignatureDbHolds(digest));
  ASSERT_TRUE(RemoveFile(SignatureDbPath()));
  EXPECT_EQ(LoadSignatureDb(), 0u);
  EXPECT_EQ(SignatureCount(), 0u);
  EXPECT_FALSE(SignatureDbHolds(digest));
}
