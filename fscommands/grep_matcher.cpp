#include "fscommands/grep_matcher.h"

#include <cctype>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsQuantifierBrace(const std::string& pattern, std::size_t at, std::size_t& close) {
  std::size_t i = at + 1;
  bool digits = false;
  while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
    ++i;
    digits = true;
  }
  if (!digits) return false;
  if (i < pattern.size() && pattern[i] == ',') {
    ++i;
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
  }
  if (i >= pattern.size() || pattern[i] != '}') return false;
  close = i;
  return true;
}

// The end of the bracket class opened at `at` (the index of its "]"), or npos.
// ECMAScript: "]" right after "[" or "[^" closes the class.
std::size_t ClassEnd(const std::string& pattern, std::size_t at) {
  std::size_t i = at + 1;
  if (i < pattern.size() && pattern[i] == '^') ++i;
  for (; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '[' && i + 1 < pattern.size() &&
               (pattern[i + 1] == ':' || pattern[i + 1] == '.' || pattern[i + 1] == '=')) {
      // A POSIX class such as [:alpha:] inside the brackets.
      const std::size_t close = pattern.find(std::string(1, pattern[i + 1]) + "]", i + 2);
      if (close == std::string::npos) return close;
      i = close + 1;
    } else if (pattern[i] == ']') {
      return i;
    }
  }
  return std::string::npos;
}

// The end of the group opened at `at` (the index of its ")"), or npos.
std::size_t GroupEnd(const std::string& pattern, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      i = ClassEnd(pattern, i);
      if (i == std::string::npos) return i;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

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

// How often a byte turns up in source code and prose, roughly: the literal
// search waits on its rarest byte, so fewer false starts reach the compare.
int ByteCommonness(unsigned char byte) {
  if (byte == ' ' || byte == '\n' || byte == '\t') return 255;
  if (std::strchr("etaoinsr", byte) != nullptr && byte != 0) return 240;
  if (byte >= 'a' && byte <= 'z') return 200;
  if (std::strchr("_();,.*-=\"/{}", byte) != nullptr && byte != 0) return 180;
  if (byte >= '0' && byte <= '9') return 150;
  if (std::strchr("ETAOINSR", byte) != nullptr && byte != 0) return 140;
  if (byte >= 'A' && byte <= 'Z') return 120;
  if (byte < 0x80) return 100;
  return 50;
}

}  // namespace

std::string RequiredLiteral(const std::string& pattern) {
  // Inline flags ("(?i)") and quoting ("\Q") change what later bytes mean.
  for (std::size_t i = 0; i + 2 < pattern.size(); ++i) {
    if (pattern[i] == '\\' && pattern[i + 1] == 'Q') return "";
    if (pattern[i] == '\\') {
      ++i;
    } else if (pattern[i] == '(' && pattern[i + 1] == '?' && pattern[i + 2] != ':' && pattern[i + 2] != '=' &&
               pattern[i + 2] != '!' && pattern[i + 2] != '<') {
      return "";
    }
  }
  std::string best, run;
  auto closeRun = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  // Whether the atom that ends before `next` is quantified: "*", "?" and
  // "{" make it optional or repeated; after "+" it is there at least once.
  auto quantifier = [&](std::size_t next) -> char {
    if (next >= pattern.size()) return 0;
    const char q = pattern[next];
    return q == '*' || q == '?' || q == '{' || q == '+' ? q : 0;
  };
  auto literalAtom = [&](char byte, std::size_t next) {
    const char q = quantifier(next);
    if (q == 0) {
      run += byte;
      return;
    }
    if (q == '+') run += byte;
    closeRun();
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '|') return "";
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return "";
      const char escaped = pattern[++i];
      if (!IsAsciiAlnum(escaped) && static_cast<unsigned char>(escaped) < 0x80) {
        literalAtom(escaped, i + 1);
        continue;
      }
      closeRun();
      // Escapes that take arguments: skip them so they are not read as
      // literal bytes.
      if (escaped == 'p' || escaped == 'P' || escaped == 'k' || escaped == 'g' || escaped == 'N' || escaped == 'o') {
        return "";
      }
      if (escaped == 'c') {
        ++i;
      } else if (escaped == 'x' || escaped == 'u') {
        if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
          const std::size_t close = pattern.find('}', i + 1);
          if (close == std::string::npos) return "";
          i = close;
        } else {
          const std::size_t most = escaped == 'x' ? 2 : 4;
          for (std::size_t n = 0; n < most && i + 1 < pattern.size() && std::isxdigit(static_cast<unsigned char>(pattern[i + 1])); ++n) ++i;
        }
      } else if (escaped >= '0' && escaped <= '9') {
        while (i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') ++i;
      }
      continue;
    }
    if (c == '[') {
      closeRun();
      const std::size_t end = ClassEnd(pattern, i);
      if (end == std::string::npos) return "";
      i = end;
      continue;
    }
    if (c == '(') {
      closeRun();
      const std::size_t end = GroupEnd(pattern, i);
      if (end == std::string::npos) return "";
      i = end;
      continue;
    }
    if (c == '{') {
      closeRun();
      std::size_t close = 0;
      if (IsQuantifierBrace(pattern, i, close)) i = close;
      continue;
    }
    if (c == '*' || c == '+' || c == '?' || c == '.' || c == '^' || c == '$' || c == ')' || c == ']' || c == '}' ||
        c == '\n' || c == '\r') {
      closeRun();
      continue;
    }
    literalAtom(c, i + 1);
  }
  closeRun();
  return best;
}

std::unique_ptr<GrepMatcher> GrepMatcher::Create(const GrepOptions& options, std::string& error) {
  std::unique_ptr<GrepMatcher> matcher(new GrepMatcher());
  const std::string expression = BuildGrepExpression(options);
  matcher->line_ = Regex::Compile(expression, {options.ignoreCase, false}, error);
  if (matcher->line_ == nullptr) return nullptr;
  if (!options.ignoreCase && options.patterns.size() == 1) {
    const std::string& pattern = options.patterns[0];
    if (options.fixedStrings) {
      if (pattern.find_first_of("\r\n") == std::string::npos) matcher->literal_ = pattern;
      matcher->literalIsWholeMatch_ = !options.wordRegexp && !options.lineRegexp && !matcher->literal_.empty();
    } else {
      matcher->literal_ = RequiredLiteral(pattern);
      if (matcher->literal_.size() < 2) matcher->literal_.clear();
    }
  }
  const std::string& literal = matcher->literal_;
  auto commonness = [&](std::size_t i) { return ByteCommonness(static_cast<unsigned char>(literal[i])); };
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (commonness(i) < commonness(matcher->rareAt_)) matcher->rareAt_ = i;
  }
  // The pair's second byte: the rarest of the other places, preferring a
  // byte unlike the first (two equal bytes filter less).
  std::size_t pair = matcher->rareAt_;
  auto better = [&](std::size_t i) {
    if (pair == matcher->rareAt_) return true;
    const bool differs = literal[i] != literal[matcher->rareAt_];
    const bool pairDiffers = literal[pair] != literal[matcher->rareAt_];
    if (differs != pairDiffers) return differs;
    return commonness(i) < commonness(pair);
  };
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (i != matcher->rareAt_ && better(i)) pair = i;
  }
  matcher->pairAt_ = pair;
  if (matcher->literal_.empty() && !NeedsLineAlone(options)) {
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

std::size_t GrepMatcher::FindLiteral(std::size_t from) const {
  const std::size_t length = literal_.size();
  if (from > size_ || size_ - from < length) return std::string::npos;
  const char rare = literal_[rareAt_];
  std::size_t skipped = 0;
#if defined(__SSE2__)
  // Sixteen places per step: a place is a candidate when the rarest byte and
  // its pair both stand where the literal has them; few reach the compare.
  if (pairAt_ != rareAt_) {
    const char* base = data_ + from;
    const std::size_t places = size_ - from - length + 1;
    const __m128i first = _mm_set1_epi8(rare);
    const __m128i second = _mm_set1_epi8(literal_[pairAt_]);
    for (; skipped + 16 <= places; skipped += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + skipped + rareAt_));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + skipped + pairAt_));
      unsigned mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
      while (mask != 0) {
        const std::size_t place = skipped + static_cast<std::size_t>(__builtin_ctz(mask));
        if (std::memcmp(base + place, literal_.data(), length) == 0) return from + place;
        mask &= mask - 1;
      }
    }
  }
#endif
  // The last places (or every place without the wide compare).
  const char* at = data_ + from + skipped + rareAt_;
  const char* last = data_ + size_ - length + rareAt_;
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, rare, static_cast<std::size_t>(last - at) + 1));
    if (at == nullptr) return std::string::npos;
    const char* start = at - rareAt_;
    if (std::memcmp(start, literal_.data(), length) == 0) return static_cast<std::size_t>(start - data_);
    ++at;
  }
  return std::string::npos;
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
    if (!literal_.empty()) {
      candidate = FindLiteral(pos);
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
