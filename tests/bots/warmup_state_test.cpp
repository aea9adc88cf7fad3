// The WARMUP STATE block from checkpoint logs given as bytes: which section
// is served, how its author decides the provenance line, and the 3,000-byte
// cut (on a character boundary, with bytes that are no UTF-8 repaired).
#include <gtest/gtest.h>

#include "chat/warmup_state.h"
#include "support/utf8.h"

namespace {

const std::string kHead = "\n\n--- WARMUP STATE (served live by the server from current-work.md) ---\n";
const std::string kTail =
    "\nAnswer systems-check item 7 with this entry's date/heading (or the cold-start declaration if flagged above). "
    "Live view anytime: bare `checkpoint`.\n--- END WARMUP STATE ---";
const std::string kNoStamp =
    "\nPROVENANCE: no author stamp (hand-authored or legacy file) \xe2\x80\x94 treat with care; confirm with the "
    "operator before leaning on it.";

std::string Section(const std::string& block) {
  return block.substr(kHead.size(), block.size() - kHead.size() - kTail.size());
}

}  // namespace

TEST(WarmupState, SectionAndProvenance) {
  struct Case {
    const char* label;
    std::string log;
    std::string section;  // the served section followed by the provenance line
  } cases[] = {
      {"empty log", "", kNoStamp},
      {"no LATEST: the whole file, its first line decides", "notes -- by ann\nmore\n\n",
       "notes -- by ann\nmore\nPROVENANCE: authored by 'ann'."},
      {"the LATEST section only, line ends cut",
       "# current-work.md\n\n## LATEST -- d1 -- by ann \r\nnow\r\n\n## (was LATEST) -- d0 -- by bob\nthen\n",
       "## LATEST -- d1 -- by ann \r\nnow\nPROVENANCE: authored by 'ann'."},
      {"the booting bot's own entry",
       "## LATEST -- d1 -- by scout\nx",
       "## LATEST -- d1 -- by scout\nx\nWARNING: this entry is SELF-AUTHORED (by you, scout). Self-authored warmth is "
       "NOT a checkpoint \xe2\x80\x94 answer item 7 \"cold start \xe2\x80\x94 latest entry is self-authored\" and "
       "tell the operator."},
      {"another letter case is another author", "## LATEST -- d1 -- by Scout\nx",
       "## LATEST -- d1 -- by Scout\nx\nPROVENANCE: authored by 'Scout'."},
      {"bytes that are no UTF-8 become U+FFFD", "## LATEST -- d -- by a\n\xff!",
       "## LATEST -- d -- by a\n\xef\xbf\xbd!\nPROVENANCE: authored by 'a'."},
  };
  for (const Case& c : cases) {
    const std::string block = WarmupStateFrom(c.log, "scout");
    ASSERT_EQ(block.substr(0, kHead.size()), kHead) << c.label;
    ASSERT_EQ(block.substr(block.size() - kTail.size()), kTail) << c.label;
    EXPECT_EQ(Section(block), c.section) << c.label;
  }
}

TEST(WarmupState, TheCutKeepsExactly3000BytesAndEndsOnACharacter) {
  const std::string truncated = "\n[...truncated at 3KB \xe2\x80\x94 read current-work.md for the rest]";
  const std::string head = "## LATEST -- d -- by a\n";
  const std::string exact = head + std::string(3000 - head.size(), 'x');
  EXPECT_EQ(Section(WarmupStateFrom(exact + "\n\n", "b")), exact + "\nPROVENANCE: authored by 'a'.");
  const std::string over = exact + "y";
  EXPECT_EQ(Section(WarmupStateFrom(over, "b")), exact + truncated + "\nPROVENANCE: authored by 'a'.");
  // A two-byte character across the 3,000th byte goes whole.
  const std::string split = head + std::string(2999 - head.size(), 'x') + "\xc3\xa9" + "zz";
  const std::string served = Section(WarmupStateFrom(split, "b"));
  EXPECT_EQ(served, head + std::string(2999 - head.size(), 'x') + truncated + "\nPROVENANCE: authored by 'a'.");
  EXPECT_TRUE(IsValidUtf8(served));
}

TEST(WarmupState, ColdStartIs523Bytes) {
  const std::string cold = ColdStartWarmupState();
  EXPECT_EQ(cold.size(), 523u);
  EXPECT_EQ(cold.substr(0, 2), "\n\n");
  EXPECT_EQ(cold.substr(cold.size() - 24), "--- END WARMUP STATE ---");
}
