#include <gtest/gtest.h>

#include "configurator/managed_block.h"

namespace {

const std::string kBlock = ManagedClaudeBlock();
const std::string kB = kManagedBlockBegin;
const std::string kE = kManagedBlockEnd;

TEST(ManagedBlock, BlockShape) {
  EXPECT_EQ(kBlock.rfind(kB + "\n# Marrowin\n", 0), 0u);
  EXPECT_EQ(kBlock.substr(kBlock.size() - kE.size() - 1), "\n" + kE);
  EXPECT_EQ(kBlock.find('\r'), std::string::npos);
  EXPECT_NE(kBlock.find("mcp__Marrowin__*"), std::string::npos);
  // The shipped skills the block leaves out.
  for (const char* hidden : {"firewall", "persistent-bot-loader", "claude-config"})
    EXPECT_EQ(kBlock.find(hidden), std::string::npos) << hidden;
}

TEST(ManagedBlock, MergeCases) {
  const std::string stale = kB + "\n# Marrowin\nold body\n" + kE;
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"no file", "", kBlock + "\n"},
      {"a word without a newline", "notes", "notes\n\n" + kBlock + "\n"},
      {"user text ending in LF", "notes\n", "notes\n\n" + kBlock + "\n"},
      {"current block in place", "notes\n\n" + kBlock + "\n", "notes\n\n" + kBlock + "\n"},
      {"stale block refreshed, seams normalised", "top\n\n\n" + stale + "\r\n\r\nbottom\n",
       "top\n\n" + kBlock + "\n\nbottom\n"},
      {"two blocks folded, prose between them goes", "A\n" + stale + "\n\nplain line\n\n" + stale + "\nB",
       "A\n\n" + kBlock + "\n\nB"},
      {"a user heading keeps the blocks apart", "A\n" + stale + "\n# Mine\n" + stale,
       "A\n" + kBlock + "\n# Mine\n" + stale},
      {"a lone end marker becomes a block", "x\n" + kE + "\ny\n", "x\n\n" + kBlock + "\n\ny\n"},
      {"a begin marker without an end stays; block appended", "x " + kB + " y", "x " + kB + " y\n\n" + kBlock + "\n"},
      {"CRLF user lines keep CRLF, the seam is LF", "one\r\ntwo\r\n", "one\r\ntwo\n\n" + kBlock + "\n"},
      {"blank lines at the end fold into the seam", "notes\n\n\n", "notes\n\n" + kBlock + "\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeManagedBlock(c.in), c.out) << c.what;
    EXPECT_EQ(MergeManagedBlock(c.out), c.out) << c.what << " (idempotent)";
  }
  const ManagedBlockParts apart = FindManagedBlock(MergeManagedBlock("A\n" + stale + "\n# Mine\n" + stale));
  EXPECT_EQ(apart.endMarkerCount, 2u);
  EXPECT_FALSE(FindManagedBlock("x " + kB + " y").found);
}

TEST(ManagedBlock, FindAndStrip) {
  const ManagedBlockParts parts = FindManagedBlock("A\r\n\r\n" + kBlock + "\r\nB");
  EXPECT_TRUE(parts.found);
  EXPECT_EQ(parts.before, "A");
  EXPECT_EQ(parts.block, kBlock);
  EXPECT_EQ(parts.after, "B");
  EXPECT_EQ(StripManagedBlock("A\r\n\r\n" + kBlock + "\r\nB"), "A\n\nB");
  EXPECT_EQ(StripManagedBlock(kBlock + "\nB"), "B");
  EXPECT_EQ(StripManagedBlock("no block"), "no block");
  // An end marker before the begin marker: not found, counted all the same.
  const ManagedBlockParts reversed = FindManagedBlock(kE + " " + kB);
  EXPECT_FALSE(reversed.found);
  EXPECT_EQ(reversed.after, kE + " " + kB);
  EXPECT_EQ(reversed.endMarkerCount, 1u);
}

}  // namespace
