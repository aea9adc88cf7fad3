#include "script/turn_log.h"

#include <fstream>
#include <vector>

#include "interpreter/scanner.h"
#include "script/turn_ring.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/redact.h"

namespace {

constexpr unsigned kTurnLogMode = 0600;

std::string FrontMatter(const std::string& logPath) {
  const std::string name = BaseName(logPath);
  const std::string stem = name.substr(0, name.find('.'));
  return "---\nname: " + stem + "\nmetadata:\n  type: turnlog\n---\n";
}

std::string TurnLine(const TurnRecord& turn) {
  // The log keeps what was typed and answered, less its secrets.
  std::string line = std::to_string(turn.seq) + '\t' + turn.ts + '\t' + EscapeTurnText(RedactSecrets(turn.cmd));
  for (const std::string& token : turn.tokens) line += '\t' + EscapeTurnText(RedactSecrets(token));
  line += '\n';
  return line;
}

// The leading decimal number of a line that begins with a digit, saturated
// far above any seq so that a long run of digits cannot overflow.
std::int64_t LeadingNumber(const std::string& line) {
  std::int64_t number = 0;
  for (char c : line) {
    if (c < '0' || c > '9') break;
    if (number < (std::int64_t{1} << 40)) number = number * 10 + (c - '0');
  }
  return number;
}

std::vector<std::string> SplitAtTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) {
      fields.push_back(line.substr(start));
      return fields;
    }
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

}  // namespace

std::string EscapeTurnText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "^\"^"; break;
      case '\n': out += "^n^"; break;
      case '\r': break;
      case '\t': out += ' '; break;
      default: out += c;
    }
  }
  return out;
}

void AppendTurnToLog(TurnRing& ring, const TurnRecord& turn) {
  if (ring.logPath.empty()) return;
  // Front matter and line go out in one write, so a reader never sees a
  // file that holds the front matter without its first turn.
  std::string bytes;
  if (!ring.logChecked && FileSize(ring.logPath) == 0) bytes = FrontMatter(ring.logPath);
  bytes += TurnLine(turn);
  if (AppendFileBytes(ring.logPath, bytes, kTurnLogMode)) ring.logChecked = true;
}

const TurnRecord* ReadTurnFromLog(TurnRing& ring, std::int32_t seq) {
  if (ring.logPath.empty() || seq < 1) return nullptr;
  std::ifstream log(ring.logPath, std::ios::binary);
  if (!log) return nullptr;
  std::string line;
  bool found = false;
  while (std::getline(log, line)) {
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    if (LeadingNumber(line) == seq) {
      found = true;
      break;
    }
  }
  if (!found) return nullptr;
  ring.readBack = TurnRecord();
  const std::vector<std::string> fields = SplitAtTabs(line);
  if (fields.size() < 3) return nullptr;
  ring.readBack.seq = static_cast<std::uint32_t>(seq);
  ring.readBack.ts = fields[1];
  ring.readBack.cmd = UnescapeScriptText(fields[2]);
  for (std::size_t i = 3; i < fields.size(); ++i) ring.readBack.tokens.push_back(UnescapeScriptText(fields[i]));
  return &ring.readBack;
}
