#include "orchestration/tick_memos.h"

#include <algorithm>
#include <climits>

#include "orchestration/crew_names.h"
#include "support/interpreter_bridge.h"
#include "support/text.h"

namespace {

bool IsDigits(const std::string& text, size_t from) {
  if (from >= text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// "<word><digits>": the part after the word is a decimal number.
bool IsNumbered(const std::string& part, const char* word) {
  const std::string prefix = word;
  return part.compare(0, prefix.size(), prefix) == 0 && IsDigits(part, prefix.size());
}

bool RunTickLine(const std::string& line, std::string& reply) { return CallInterpreterBridge(kTickCaller, line, reply); }

}  // namespace

bool IsTaskIdText(const std::string& id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool IsTickTopic(const std::string& topic) {
  if (topic.compare(0, 5, "task/") != 0) return false;
  std::vector<std::string> parts;
  size_t start = 5;
  while (true) {
    const size_t slash = topic.find('/', start);
    parts.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() > 3 || !IsTaskIdText(parts[0])) return false;
  if (parts.size() >= 2 && !IsNumbered(parts[1], "leaf")) return false;
  if (parts.size() == 3 && !IsNumbered(parts[2], "attempt")) return false;
  return true;
}

std::optional<std::vector<std::string>> BrowseTickTasks(const std::string& crew) {
  if (!IsCrewName(crew)) return std::nullopt;
  std::optional<std::vector<std::string>> topics = CallContextTopicsBridge(kTickCaller, "tasks/" + crew);
  if (!topics) return std::nullopt;
  std::vector<std::string> kept;
  for (const std::string& topic : *topics)
    if (IsTickTopic(topic)) kept.push_back(topic);
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::string> ListTaskMemos(const std::string& crew, const std::string& topic) {
  std::vector<std::string> memos;
  std::string reply;
  if (!IsCrewName(crew) || !IsTickTopic(topic)) return memos;
  if (!RunTickLine("memory.memos tickengine, tasks/" + crew + ", " + topic, reply)) return memos;
  for (const std::string& line : SplitLinesRaw(reply)) {
    const size_t open = line.find(". ["), close = line.find("] ");
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    memos.push_back(Trim(line.substr(close + 2)));
  }
  return memos;
}

std::string ReadFirstMemo(const std::string& crew, const std::string& topic) {
  std::string reply;
  if (!IsCrewName(crew) || !IsTickTopic(topic)) return "";
  if (!RunTickLine("memory.getmemo tickengine, tasks/" + crew + ", " + topic + ", 1", reply)) return "";
  return reply;
}

std::string SpecLineValue(const std::string& spec, const std::string& key) {
  for (const std::string& line : SplitLinesRaw(spec)) {
    const std::string trimmed = Trim(line);
    if (trimmed.compare(0, key.size(), key) == 0) return trimmed.substr(key.size());
  }
  return "";
}

std::string ReadStepDuration(const std::string& crew, const std::string& topic) {
  return SpecLineValue(ReadFirstMemo(crew, topic), "dur=");
}

bool ParseStateMemo(const std::vector<std::string>& lines, std::string& state, std::uint64_t& at) {
  bool found = false;
  for (const std::string& line : lines) {
    if (line.compare(0, 6, "state=") != 0) continue;
    found = true;
    state = ExtractMemoField(line, "state=");
    at = LeadingUnsigned(ExtractMemoField(line, "at="));
  }
  return found;
}

std::string ExtractMemoField(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  while (at != std::string::npos) {
    if (at == 0 || text[at - 1] == ' ' || text[at - 1] == '{' || text[at - 1] == ',') break;
    at = text.find(key, at + 1);
  }
  if (at == std::string::npos || text.empty()) return "";
  const size_t start = at + key.size();
  const size_t end = text.find_first_of(" \r\n", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::uint64_t LeadingUnsigned(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

std::int32_t LeadingInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = INT_MAX;
      break;
    }
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

bool LeafAbandoned(const std::vector<std::string>& memos) {
  for (const std::string& line : memos) {
    if (line.compare(0, 10, "abandoned=") != 0) continue;
    if (ExtractMemoField(line, "abandoned=") == "1" || !ExtractMemoField(line, "superseded-by=").empty()) return true;
  }
  return false;
}

std::string SupersedingAttempt(const std::vector<std::string>& memos) {
  std::string attempt;
  for (const std::string& line : memos)
    if (line.compare(0, 10, "abandoned=") == 0) attempt = ExtractMemoField(line, "superseded-by=");
  return attempt;
}
