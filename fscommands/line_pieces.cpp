#include "fscommands/line_pieces.h"

#include <algorithm>

namespace {

// The largest share s such that the pieces min(want, s) of every line sum
// to at most `budget` (the wants sorted ascending): the short lines go
// whole, and what is left is split evenly over the longer ones.
std::size_t EvenShare(std::vector<std::size_t> wants, std::size_t budget) {
  std::sort(wants.begin(), wants.end());
  std::size_t left = budget;
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const std::size_t lines = wants.size() - i;
    if (wants[i] > left / lines) return left / lines;
    left -= wants[i];
  }
  return wants.empty() ? budget : wants.back();
}

bool InsideCharacter(std::string_view bytes, std::size_t at) {
  return at < bytes.size() && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80;
}

}  // namespace

std::vector<std::size_t> WindowPieceEnds(const std::vector<WindowLine>& lines, std::size_t windowBytes) {
  std::vector<std::size_t> wants;
  wants.reserve(lines.size());
  std::size_t total = 0;
  for (const WindowLine& line : lines) {
    const std::size_t from = std::min(line.from, line.bytes.size());
    wants.push_back(std::min(line.bytes.size() - from, kLinePieceBytes));
    total += wants.back();
  }
  const std::size_t share = total <= windowBytes ? kLinePieceBytes : EvenShare(wants, windowBytes);
  std::vector<std::size_t> ends;
  ends.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view bytes = lines[i].bytes;
    const std::size_t from = std::min(lines[i].from, bytes.size());
    std::size_t stop = from + std::min(wants[i], std::max<std::size_t>(share, 1));
    for (int back = 0; back < 3 && stop > from + 1 && InsideCharacter(bytes, stop); ++back) --stop;
    ends.push_back(stop);
  }
  return ends;
}

std::string LineCutJson(std::uint64_t line, std::size_t from, std::size_t to, std::size_t bytes,
                        std::int64_t version) {
  std::string json = "{";
  if (version >= 0) json += "\"version\":" + std::to_string(version) + ",";
  json += "\"line\":" + std::to_string(line) + ",\"from\":" + std::to_string(from) + ",\"to\":" +
          std::to_string(to) + ",\"bytes\":" + std::to_string(bytes) + "}";
  return json;
}
