// How a window of lines is cut into pieces.
#include "fscommands/line_pieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The piece lengths of lines of the given lengths ('a' bytes, or "é" pairs
// when utf8), each from byte `from` of its line, within `window` bytes.
std::vector<std::size_t> Pieces(const std::vector<std::size_t>& lengths, std::size_t window, bool utf8 = false,
                                std::size_t from = 0) {
  std::vector<std::string> texts;
  for (std::size_t length : lengths) {
    std::string text;
    while (text.size() < length) text += utf8 ? "\xc3\xa9" : "a";
    texts.push_back(text.substr(0, length));
  }
  std::vector<WindowLine> lines;
  for (const std::string& text : texts) lines.push_back({text, from});
  std::vector<std::size_t> pieces;
  const std::vector<std::size_t> ends = WindowPieceEnds(lines, window);
  for (std::size_t i = 0; i < ends.size(); ++i) pieces.push_back(ends[i] - std::min(from, texts[i].size()));
  return pieces;
}

}  // namespace

TEST(WindowPieces, ShortLinesGoWholeAndLongOnesShareWhatIsLeft) {
  constexpr std::size_t P = kLinePieceBytes;
  const struct {
    const char* name;
    std::vector<std::size_t> lengths;
    std::size_t window;
    bool utf8;
    std::size_t from;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {"a window that fits goes whole", {10, 0, 300}, 1000, false, 0, {10, 0, 300}},
      {"a line past the piece is cut to it", {5, 3 * P}, kLineWindowBytes, false, 0, {5, P}},
      {"long lines share the window evenly", {100, 1000, 1000, 50}, 850, false, 0, {100, 350, 350, 50}},
      {"a share never splits a character", {100, 100}, 103, true, 0, {50, 50}},
      {"nor leaves a line with bytes left empty", {100, 100, 100}, 2, false, 0, {1, 1, 1}},
      {"a line read from an offset counts from there", {P + 10, 20}, kLineWindowBytes, false, 30, {P - 20, 0}},
      {"no lines, no pieces", {}, 100, false, 0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pieces(c.lengths, c.window, c.utf8, c.from), c.pieces) << c.name;
  }
}

TEST(WindowPieces, ACutRecordNamesTheVersionOnlyWhenAsked) {
  EXPECT_EQ(LineCutJson(3, 0, 65536, 900000), "{\"line\":3,\"from\":0,\"to\":65536,\"bytes\":900000}");
  EXPECT_EQ(LineCutJson(7, 10, 20, 30, 2), "{\"version\":2,\"line\":7,\"from\":10,\"to\":20,\"bytes\":30}");
}
