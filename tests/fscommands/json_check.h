// A strict JSON well-formedness check for the JSON answers: one value and
// nothing after it, strings free of raw control bytes with only the escapes
// JSON knows, valid UTF-8 throughout. Enough to catch an answer a browser's
// JSON.parse would reject.
#pragma once

#include <cctype>
#include <string>

#include "support/utf8.h"

namespace json_check {

class Reader {
 public:
  explicit Reader(const std::string& text) : t_(text) {}
  bool Document() {
    if (!IsValidUtf8(t_)) return false;
    Blank();
    if (!Value(0)) return false;
    Blank();
    return i_ == t_.size();
  }

 private:
  void Blank() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool Eat(char c) {
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    if (t_.compare(i_, word.size(), word) != 0) return false;
    i_ += word.size();
    return true;
  }
  bool String() {
    if (!Eat('"')) return false;
    while (i_ < t_.size()) {
      const unsigned char c = static_cast<unsigned char>(t_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (i_ >= t_.size()) return false;
      const char e = t_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_++]))) return false;
        }
      } else if (std::string("\"\\/bfnrt").find(e) == std::string::npos) {
        return false;
      }
    }
    return false;
  }
  bool Number() {
    const std::size_t start = i_;
    Eat('-');
    while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    return i_ > start && std::isdigit(static_cast<unsigned char>(t_[i_ - 1]));
  }
  template <class Item>
  bool Sequence(char close, Item item) {
    Blank();
    if (Eat(close)) return true;
    do {
      Blank();
      if (!item()) return false;
      Blank();
    } while (Eat(','));
    return Eat(close);
  }
  bool Value(int depth) {
    if (depth > 64 || i_ >= t_.size()) return false;
    const char c = t_[i_];
    if (c == '"') return String();
    if (c == '{') {
      ++i_;
      return Sequence('}', [&] {
        if (!String()) return false;
        Blank();
        if (!Eat(':')) return false;
        Blank();
        return Value(depth + 1);
      });
    }
    if (c == '[') {
      ++i_;
      return Sequence(']', [&] { return Value(depth + 1); });
    }
    if (c == 't') return Word("true");
    if (c == 'f') return Word("false");
    if (c == 'n') return Word("null");
    return Number();
  }

  const std::string& t_;
  std::size_t i_ = 0;
};

inline bool IsWellFormed(const std::string& text) { return Reader(text).Document(); }

}  // namespace json_check
