#include "interpreter/scanner.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/standard_streams.h"

namespace {

constexpr std::size_t kReadBlock = 8192;
// Consumed input is dropped from the front of the buffer once this much has
// piled up, so reading a long standard input keeps only the current lines.
constexpr std::size_t kCompactAt = 1 << 16;

bool IsBlank(int c) { return c == ' ' || c == '\t'; }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsIdentStart(int c) { return IsLetter(c) || c == '_'; }
bool IsIdentByte(int c) { return IsIdentStart(c) || IsDigit(c); }

// The command-line road has no way to go on after its input fails: the
// message goes to standard error and the process ends with status 2.
[[noreturn]] void ScannerFatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  platform::EndProcess(2);
}

double DecimalValue(const std::string& text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  return value;
}

struct Prefix {
  const char* text;
  int code;
};

// The namespace prefixes; no blank may stand before the colon.
constexpr Prefix kNamespacePrefixes[] = {
    {"fsvctl:", tok::NS_FSVCTL}, {"fsraw:", tok::NS_FSRAW},   {"fsmk:", tok::NS_FSMK},
    {"fslock:", tok::NS_FSLOCK}, {"fsstat:", tok::NS_FSSTAT}, {"fssys:", tok::NS_FSSYS},
    {"fs:", tok::NS_FS},         {"config:", tok::NS_CONFIG}, {"claude:", tok::NS_CLAUDE},
    {"callsigns:", tok::NS_CALLSIGNS},
};

constexpr Prefix kScriptKeywords[] = {
    {"if", tok::IF},         {"else", tok::ELSE},       {"while", tok::WHILE},
    {"do", tok::DO},         {"for", tok::FOR},         {"action", tok::ACTION},
    {"promote", tok::PROMOTE}, {"turn", tok::TURN},     {"numrecs", tok::NUMRECS},
};

constexpr Prefix kScriptPairs[] = {
    {"&&", tok::ANDAND}, {"==", tok::EQ},       {"!=", tok::NE},
    {"..", tok::DOTDOT}, {"++", tok::INC},      {"--", tok::DEC},
    {"$#", tok::REGCOUNT}, {"$[", tok::REGS},   {"#[", tok::TURNREF},
};

bool IsScriptSingle(int c) {
  switch (c) {
    case '!': case '(': case '[': case '%': case ')': case ',': case '/': case ';':
    case '<': case '>': case ']': case '|': case '+': case '-': case '=': case '.':
      return true;
    default:
      return false;
  }
}

}  // namespace

void CommandScanner::CdataTracker::Feed(const std::string& text) {
  static const std::string kOpen = "<![CDATA[";
  static const std::string kClose = "]]>";
  for (;;) {
    const std::string& marker = open ? kClose : kOpen;
    const std::size_t found = text.find(marker, pos);
    if (found == std::string::npos) {
      // A marker cut by the end of the text may still complete later.
      if (text.size() >= marker.size()) pos = std::max(pos, text.size() - (marker.size() - 1));
      return;
    }
    open = !open;
    pos = found + marker.size();
  }
}

CommandScanner::CommandScanner(std::string text) : buffer_(std::move(text)), atEnd_(true) {}

CommandScanner::CommandScanner(ReadFn reader) : reader_(std::move(reader)) {}

bool CommandScanner::Fill() {
  if (atEnd_) return false;
  try {
    if (cursor_ >= kCompactAt && cursor_ * 2 >= buffer_.size()) {
      buffer_.erase(0, cursor_);
      cursor_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + kReadBlock);
    const long got = reader_(&buffer_[old], kReadBlock);
    if (got < 0) ScannerFatal("input in flex scanner failed");
    buffer_.resize(old + static_cast<std::size_t>(got));
    if (got == 0) atEnd_ = true;
    return got > 0;
  } catch (const std::length_error&) {
    ScannerFatal("fatal error - scanner input buffer overflow");
  } catch (const std::bad_alloc&) {
    ScannerFatal("out of dynamic memory in yy_get_next_buffer()");
  }
}

int CommandScanner::Peek(std::size_t ahead) {
  while (cursor_ + ahead >= buffer_.size()) {
    if (!Fill()) return -1;
  }
  return static_cast<unsigned char>(buffer_[cursor_ + ahead]);
}

std::size_t CommandScanner::LineLength() {
  std::size_t searched = 0;
  for (;;) {
    const std::size_t lf = buffer_.find('\n', cursor_ + searched);
    if (lf != std::string::npos) return lf - cursor_;
    searched = buffer_.size() - cursor_;
    if (!Fill()) return buffer_.size() - cursor_;
  }
}

bool CommandScanner::StartsWith(const char* text) {
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    if (Peek(i) != static_cast<unsigned char>(text[i])) return false;
  }
  return true;
}

std::size_t CommandScanner::IdentifierLength() {
  if (!IsIdentStart(Peek())) return 0;
  std::size_t length = 1;
  while (IsIdentByte(Peek(length))) ++length;
  return length;
}

std::size_t CommandScanner::DigitsLength(std::size_t from) {
  std::size_t length = 0;
  while (IsDigit(Peek(from + length))) ++length;
  return length;
}

void CommandScanner::Advance(std::size_t count) { cursor_ += count; }

void CommandScanner::SkipBlanksAndReturns() {
  for (int c = Peek(); IsBlank(c) || c == '\r'; c = Peek()) Advance(1);
}

int CommandScanner::Next(TokenValue& value) {
  switch (state_) {
    case State::Initial: return ScanInitial(value);
    case State::Args: return ScanArgs(value);
    case State::Cdata: return ScanCdata(value);
    case State::Script: return ScanScript(value);
  }
  return tok::END;
}

int CommandScanner::ScanInitial(TokenValue& value) {
  for (;;) {
    SkipBlanksAndReturns();
    const int c = Peek();
    if (c < 0) return tok::END;
    if (c == '\n') {
      Advance(1);
      return tok::NEWLINE;
    }
    for (const Prefix& prefix : kNamespacePrefixes) {
      if (StartsWith(prefix.text)) {
        Advance(std::char_traits<char>::length(prefix.text));
        return prefix.code;
      }
    }
    if (c == '?' && Peek(1) == '(') {
      Advance(2);
      braceDepth_ = 0;
      state_ = State::Script;
      return tok::QOPEN;
    }

    // Script openers are looked at, not consumed: SCRIPT reads them again.
    bool opener = c == '{' || c == '$' || (c == '#' && Peek(1) == '[');
    const std::size_t digits = DigitsLength(0);
    if (digits > 0 && Peek(digits) == '.' && Peek(digits + 1) == '.') opener = true;
    static const char* const kParenOpeners[] = {"if", "while", "for", "action", "promote"};
    for (const char* word : kParenOpeners) {
      if (opener || !StartsWith(word)) continue;
      std::size_t i = std::char_traits<char>::length(word);
      while (IsBlank(Peek(i))) ++i;
      opener = Peek(i) == '(';
    }
    if (!opener && StartsWith("do")) {
      std::size_t i = 2;
      while (IsBlank(Peek(i))) ++i;
      opener = Peek(i) == '{';
    }
    if (opener) {
      braceDepth_ = 0;
      state_ = State::Script;
      return ScanScript(value);
    }

    std::size_t length = digits > 0 ? digits : IdentifierLength();
    if (length > 0) {
      value.text.assign(buffer_, cursor_, length);
      Advance(length);
      state_ = State::Args;
      if (digits == 0) {
        if (value.text == "spawn") return tok::SPAWN;
        if (value.text == "grep") return tok::GREP;
        if (value.text == "Marrowin" && Peek() == ':') {
          value.text += ':';
          Advance(1);
        }
      }
      return tok::WORD;
    }
    Advance(1);
    if (c == '!') {
      value.text.assign(1, '!');
      state_ = State::Args;
      return tok::WORD;
    }
    return c == 0 ? tok::INVALID : c;
  }
}

int CommandScanner::ScanArgs(TokenValue& value) {
  for (;;) {
    const int c = Peek();
    if (c < 0) return tok::END;
    if (c == '\n') {
      Advance(1);
      state_ = State::Initial;
      return tok::NEWLINE;
    }
    const std::size_t length = LineLength();
    std::string text(buffer_, cursor_, length);
    Advance(length);
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    cdata_.Reset();
    cdata_.Feed(text);
    if (cdata_.open) {
      pending_ = std::move(text);
      state_ = State::Cdata;
      return ScanCdata(value);
    }
    value.text = std::move(text);
    return tok::ARGTEXT;
  }
}

int CommandScanner::ScanCdata(TokenValue& value) {
  for (;;) {
    const int c = Peek();
    if (c < 0) {
      value.text = std::move(pending_);
      pending_.clear();
      state_ = State::Initial;
      return tok::ARGTEXT;
    }
    if (c == '\n') {
      Advance(1);
      pending_ += '\n';
      continue;
    }
    const std::size_t length = LineLength();
    pending_.append(buffer_, cursor_, length);
    Advance(length);
    cdata_.Feed(pending_);
    if (!cdata_.open) {
      value.text = std::move(pending_);
      pending_.clear();
      state_ = State::Args;
      return tok::ARGTEXT;
    }
  }
}

int CommandScanner::ScanString(TokenValue& value) {
  std::size_t i = 1;
  for (;;) {
    const int c = Peek(i);
    if (c < 0 || c == '\n') {
      // Unclosed on its line: the text is dropped and the lone quote is a
      // token the grammar rejects.
      Advance(i);
      return '"';
    }
    if (c == '^' && Peek(i + 1) == '"' && Peek(i + 2) == '^') {
      i += 3;
      continue;
    }
    if (c == '"') {
      value.text = UnescapeScriptText(buffer_.substr(cursor_ + 1, i - 1));
      Advance(i + 1);
      return tok::STRING;
    }
    ++i;
  }
}

int CommandScanner::ScanScript(TokenValue& value) {
  for (;;) {
    SkipBlanksAndReturns();
    const int c = Peek();
    if (c < 0) return tok::END;
    if (c == '?' && Peek(1) == '(') {
      Advance(2);
      return tok::QOPEN;
    }
    for (const Prefix& pair : kScriptPairs) {
      if (c == static_cast<unsigned char>(pair.text[0]) && Peek(1) == static_cast<unsigned char>(pair.text[1])) {
        Advance(2);
        return pair.code;
      }
    }
    if (const std::size_t length = IdentifierLength(); length > 0) {
      value.text.assign(buffer_, cursor_, length);
      Advance(length);
      for (const Prefix& keyword : kScriptKeywords) {
        if (value.text == keyword.text) return keyword.code;
      }
      return tok::IDENT;
    }
    if (IsDigit(c)) {
      std::size_t length = DigitsLength(0);
      if (Peek(length) == '.' && IsDigit(Peek(length + 1))) length += 1 + DigitsLength(length + 1);
      value.number = DecimalValue(buffer_.substr(cursor_, length));
      Advance(length);
      return tok::NUMBER;
    }
    if (c == '$' && IsDigit(Peek(1))) {
      const std::size_t length = DigitsLength(1);
      value.number = DecimalValue(buffer_.substr(cursor_ + 1, length));
      Advance(1 + length);
      return tok::REGNUM;
    }
    if (c == '"') return ScanString(value);
    Advance(1);
    if (c == '{') {
      ++braceDepth_;
      return '{';
    }
    if (c == '}') {
      if (braceDepth_ > 0) --braceDepth_;
      return '}';
    }
    if (c == '\n') {
      if (braceDepth_ > 0) return ';';
      state_ = State::Initial;
      return tok::NEWLINE;
    }
    if (IsScriptSingle(c)) return c;
    // Anything else ("$", "#", "&", "?" on their own, ":", "^", "*", bytes
    // above 127, NUL) is dropped without a token.
  }
}

std::string UnescapeScriptText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (i + 2 < text.size() && text[i] == '^' && text[i + 2] == '^' && (text[i + 1] == '"' || text[i + 1] == 'n')) {
      out += text[i + 1] == '"' ? '"' : '\n';
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}
