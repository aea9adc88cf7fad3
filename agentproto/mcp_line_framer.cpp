#include "agentproto/mcp_line_framer.h"

#include <cstring>

void McpLineFramer::Feed(const char* data, std::size_t size) {
  std::size_t start = 0;
  while (start < size) {
    const char* newline = static_cast<const char*>(std::memchr(data + start, '\n', size - start));
    const std::size_t end = newline ? static_cast<std::size_t>(newline - data) : size;
    if (!overlong_) {
      if (line_.size() + (end - start) > kMcpLineLimit) {
        overlong_ = true;
        line_.clear();
        line_.shrink_to_fit();
      } else {
        line_.append(data + start, end - start);
      }
    }
    if (!newline) break;
    Finish();
    start = end + 1;
  }
}

void McpLineFramer::End() {
  if (!line_.empty() || overlong_) Finish();
}

void McpLineFramer::Finish() {
  while (!line_.empty() && (line_.back() == '\r' || line_.back() == '\n')) line_.pop_back();
  if (overlong_) ready_.push_back({std::string(), true});
  else if (!line_.empty()) ready_.push_back({std::move(line_), false});
  line_.clear();
  overlong_ = false;
}

bool McpLineFramer::Take(std::string& line) {
  Complete& next = ready_.front();
  const bool whole = !next.overlong;
  line = std::move(next.line);
  ready_.pop_front();
  return whole;
}
