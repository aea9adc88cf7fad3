// The one regular-expression engine of the program: PCRE2 with its JIT,
// compiled so that patterns keep their ECMAScript meaning ("\u" and "\x" as
// ECMAScript reads them, a back-reference to a group that did not take part
// matches empty, "[]" and "[^]" allowed, "$" only at the very end). Bytes are
// matched as bytes (no UTF mode), and letter case folds for ASCII only.
//
// A match that would run away (catastrophic backtracking, very deep
// recursion) stops at a limit and says so instead of taking the process down:
// callers decide what a line that hit the limit means.
//
// One Regex belongs to one thread at a time: it carries the scratch space of
// its matches (match data and the JIT stack).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct RegexOptions {
  bool ignoreCase = false;
  // "^" and "$" also match at every line feed inside the subject, for
  // searching a whole buffer of lines at once.
  bool multiline = false;
};

enum class RegexOutcome { kNoMatch, kMatch, kLimit };

// Where a match lies: [start, end) as byte offsets into the subject.
struct RegexSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

class Regex {
 public:
  // The compiled expression, or null with the engine's description of the
  // fault (and its offset) in error.
  static std::unique_ptr<Regex> Compile(const std::string& pattern, RegexOptions options, std::string& error);

  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Searches subject[offset, length) for the first match; the bytes before
  // offset are still seen by look-behinds, "\b" and "^". With nonEmptyHere
  // the match must start exactly at offset and be non-empty (the retry after
  // an empty match). span, when given, receives the match.
  RegexOutcome Search(const char* subject, std::size_t length, std::size_t offset = 0, RegexSpan* span = nullptr,
                      bool nonEmptyHere = false);

 private:
  struct Engine;
  explicit Regex(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};
