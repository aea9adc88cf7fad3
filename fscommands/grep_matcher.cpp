#include "fscommands/grep_matcher.h"

#include <cstring>

namespace {

// Whether a line's match can differ between the line alone and the line
// inside the buffer: look-arounds and subject anchors see past a line feed.
bool NeedsLineAlone(const GrepOptions& options) {
  if (options.fixedStrings) return false;
  for (const std::string& pattern : options.patterns) {
    for (std::size_t i = 0; i + 1 < pattern.size(); ++i) {
      if (pattern[i] == '\\') {
        const char next = pattern[i + 1];
        if (next == 'A' || next == 'z' || next == 'Z' || next == 'G' || next == 'K') return true;
        ++i;
      } else if (pattern[i] == '(' && pattern[i + 1] == '?' && (i + 2 >= pattern.size() || pattern[i + 2] != ':')) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::unique_ptr<GrepMatcher> GrepMatcher::Create(const GrepOptions& options, std::string& error) {
  std::unique_ptr<GrepMatcher> matcher(new GrepMatcher());
  const std::string expression = BuildGrepExpression(options);
  matcher->line_ = Regex::Compile(expression, {options.ignoreCase, false}, error);
  if (matcher->line_ == nullptr) return nullptr;
  // Expressions' literals shorter than two bytes filter too little to beat
  // the engine's own start-up scan.
  const std::vector<std::string> literals = CommandLiterals(options, LiteralScan::kMost, 2);
  if (!literals.empty()) {
    matcher->literals_ = LiteralScan(literals, options.ignoreCase);
    matcher->literalIsWholeMatch_ = options.fixedStrings && !options.wordRegexp && !options.lineRegexp;
  }
  // Without a literal, classes side by side may still filter well.
  if (matcher->literals_.empty()) matcher->classes_ = ClassScan(CommandClassRun(options));
  if (matcher->literals_.empty() && matcher->classes_.empty() && !NeedsLineAlone(options)) {
    std::string ignored;
    matcher->buffer_ = Regex::Compile(expression, {options.ignoreCase, true}, ignored);
  }
  return matcher;
}

void GrepMatcher::Begin(const char* data, std::size_t size) {
  data_ = data;
  size_ = size;
  bufferSearch_ = buffer_ != nullptr && std::memchr(data, '\r', size) == nullptr;
}

RegexOutcome GrepMatcher::LineMatch(std::size_t start, std::size_t end) {
  return line_->Search(data_ + start, end - start);
}

bool GrepMatcher::NextMatchingLine(std::size_t from, std::size_t& start, std::size_t& end, std::size_t& next,
                                   std::vector<std::size_t>& limitedStarts) {
  auto lineAround = [&](std::size_t at) {
    const void* before = at == 0 ? nullptr : memrchr(data_, '\n', at);
    start = before == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(before) - data_) + 1;
    const void* after = std::memchr(data_ + at, '\n', size_ - at);
    end = after == nullptr ? size_ : static_cast<std::size_t>(static_cast<const char*>(after) - data_);
  };
  // The line end without the ending's carriage return; the next line start.
  auto contentEnd = [&](std::size_t lineEnd) {
    return lineEnd > start && lineEnd < size_ && data_[lineEnd - 1] == '\r' ? lineEnd - 1 : lineEnd;
  };
  std::size_t pos = from;
  while (pos < size_) {
    std::size_t candidate = 0;
    if (!literals_.empty()) {
      candidate = literals_.Find(data_, size_, pos);
      if (candidate == std::string::npos) return false;
    } else if (!classes_.empty()) {
      candidate = classes_.Find(data_, size_, pos);
      if (candidate == std::string::npos) return false;
    } else if (bufferSearch_) {
      RegexSpan span;
      const RegexOutcome outcome = buffer_->Search(data_, size_, pos, &span);
      if (outcome == RegexOutcome::kNoMatch) return false;
      if (outcome == RegexOutcome::kLimit) {
        // Too hard for the whole buffer at once: the rest line by line.
        bufferSearch_ = false;
        continue;
      }
      candidate = span.start;
    } else {
      candidate = pos;
    }
    lineAround(candidate < size_ ? candidate : size_ - 1);
    const std::size_t lineEnd = end;
    end = contentEnd(lineEnd);
    next = lineEnd + 1;
    if (literalIsWholeMatch_) return true;
    const RegexOutcome outcome = LineMatch(start, end);
    if (outcome == RegexOutcome::kMatch) return true;
    if (outcome == RegexOutcome::kLimit) limitedStarts.push_back(start);
    pos = next;
  }
  return false;
}

bool GrepMatcher::LineMatches(const char* line, std::size_t length, std::vector<RegexSpan>& spans) {
  std::size_t at = 0;
  bool retryNonEmpty = false;
  while (at <= length) {
    RegexSpan span;
    const RegexOutcome outcome = line_->Search(line, length, at, &span, retryNonEmpty);
    if (outcome == RegexOutcome::kLimit) return false;
    if (outcome == RegexOutcome::kNoMatch) {
      if (!retryNonEmpty) break;
      retryNonEmpty = false;
      ++at;
      continue;
    }
    spans.push_back(span);
    at = span.end;
    retryNonEmpty = span.start == span.end;
  }
  return true;
}
