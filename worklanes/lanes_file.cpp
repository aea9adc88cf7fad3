#include "worklanes/lanes_file.h"

#include <cstdint>

#include "support/text.h"

namespace {

// The leading decimal number of a field: leading blanks skipped, an optional
// sign, digits up to the first non-digit; 0 when there are none. Saturates
// instead of overflowing.
std::int64_t LeadingNumber(const std::string& field) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = INT64_MAX / 10 - 1;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    if (value > kLimit) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + (field[i] - '0');
  }
  return negative ? -value : value;
}

std::vector<std::string> SplitBars(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string::npos) break;
    fields.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
  fields.push_back(line.substr(start));
  return fields;
}

// The index of a lane number field, or -1 when it is not 1 to kLaneCount.
int LaneIndex(const std::string& field) {
  const std::int64_t n = LeadingNumber(field);
  return n >= 1 && n <= kLaneCount ? static_cast<int>(n - 1) : -1;
}

}  // namespace

std::string SanitizeLaneField(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string FormatLanesFile(const LaneArray& lanes) {
  std::string out;
  // Appended piece by piece: chains of temporaries here trip a false
  // -Wrestrict of GCC 12.
  const auto field = [&out](const std::string& text) {
    out += '|';
    out += text;
  };
  for (int i = 0; i < kLaneCount; ++i) {
    const WorkLane& lane = lanes[i];
    if (lane.title.empty()) continue;
    const std::string n = std::to_string(i + 1);
    out += "lane";
    field(n);
    field(lane.busy ? "1" : "0");
    field(std::to_string(lane.started));
    field(std::to_string(lane.updated));
    field(SanitizeLaneField(lane.worker));
    field(SanitizeLaneField(lane.title));
    out += '\n';
    for (const LaneStep& step : lane.steps) {
      out += "step";
      field(n);
      field(std::string(1, step.state));
      field(SanitizeLaneField(step.text));
      field(SanitizeLaneField(step.note));
      out += '\n';
    }
  }
  return out;
}

LaneArray ParseLanesFile(const std::string& bytes) {
  LaneArray lanes;
  std::vector<std::string> lines = SplitLines(bytes);
  for (const std::string& line : lines) {
    const std::vector<std::string> fields = SplitBars(line);
    if (fields.size() >= 7 && fields[0] == "lane") {
      const int index = LaneIndex(fields[1]);
      if (index < 0) continue;
      WorkLane& lane = lanes[index];
      lane = WorkLane{};
      lane.busy = fields[2] == "1";
      lane.started = LeadingNumber(fields[3]);
      lane.updated = LeadingNumber(fields[4]);
      lane.worker = fields[5];
      lane.title = fields[6];
    } else if (fields.size() >= 5 && fields[0] == "step") {
      const int index = LaneIndex(fields[1]);
      if (index < 0 || lanes[index].title.empty()) continue;
      LaneStep step;
      step.state = fields[2].empty() ? 'o' : fields[2][0];
      step.text = fields[3];
      step.note = fields[4];
      lanes[index].steps.push_back(std::move(step));
    }
  }
  return lanes;
}
