#include "script/turn_lookup.h"

#include <cstdlib>

#include "script/turn_log.h"
#include "script/turn_ring.h"
#include "support/text.h"

namespace {

constexpr std::size_t kListedTurns = 16;
constexpr std::size_t kListedCommandBytes = 60;

}  // namespace

std::vector<std::string> LatestTurnTokens(TurnRing& ring) {
  if (!ring.turns.empty()) return ring.turns.back().tokens;
  if (ring.lastSeq > static_cast<std::uint32_t>(INT32_MAX)) return {};
  const TurnRecord* turn = ReadTurnFromLog(ring, static_cast<std::int32_t>(ring.lastSeq));
  return turn != nullptr ? turn->tokens : std::vector<std::string>();
}

const TurnRecord* TurnBack(TurnRing& ring, std::int32_t x) {
  if (x < 0) return nullptr;
  const std::size_t back = static_cast<std::size_t>(x);
  if (back < ring.turns.size()) return &ring.turns[ring.turns.size() - 1 - back];
  const std::int64_t seq = static_cast<std::int64_t>(ring.lastSeq) - x;
  if (seq < 1 || seq > INT32_MAX) return nullptr;
  return ReadTurnFromLog(ring, static_cast<std::int32_t>(seq));
}

Value TurnField(const TurnRecord* turn, const std::string& field) {
  if (turn == nullptr) return Value(std::string());
  if (field.empty() || field == "$" || field == "toks") return Value(turn->tokens);
  if (field == "cmd") return Value(turn->cmd);
  if (field == "seq") return Value(static_cast<double>(turn->seq));
  if (field == "ts") return Value(turn->ts);
  return Value(std::string());
}

std::string ListTurnRing(const TurnRing& ring) {
  std::string out = "OK: ring " + std::to_string(ring.turns.size()) + "/" + std::to_string(ring.depth) +
                    " turns, seq " + std::to_string(ring.lastSeq);
  out += ring.logPath.empty() ? "  (NO LOG FILE \xe2\x80\x94 store root unknown)" : "  log " + ring.logPath;
  out += '\n';
  const std::size_t shown = ring.turns.size() < kListedTurns ? ring.turns.size() : kListedTurns;
  for (std::size_t i = 0; i < shown; ++i) {
    const TurnRecord& turn = ring.turns[ring.turns.size() - 1 - i];
    const std::string command = turn.cmd.size() > kListedCommandBytes
                                    ? turn.cmd.substr(0, kListedCommandBytes) + "..."
                                    : turn.cmd;
    out += "  #[" + std::to_string(i) + "] seq " + std::to_string(turn.seq) + "  " + turn.ts + "  " + command +
           "  (" + std::to_string(turn.tokens.size()) + " toks)\n";
  }
  if (ring.turns.size() > kListedTurns) {
    out += "  ... (" + std::to_string(ring.turns.size() - kListedTurns) + " more in ring)\n";
  }
  return out;
}

std::string SetTurnDepth(Console& console, const std::string& argumentText) {
  const std::vector<std::string> words = SplitBlanks(argumentText);
  const long depth = words.empty() ? 0 : std::strtol(words.front().c_str(), nullptr, 10);
  if (depth < 1) return "ERROR: usage  fssys:turndepth <n>   (ring size, e.g. 128)";
  TurnRing& ring = CurrentTurnRing(console);
  ring.depth = static_cast<std::uint64_t>(depth);
  TrimTurnRing(ring);
  return "OK: turn ring depth = " + std::to_string(depth);
}
