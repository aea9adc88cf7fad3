#include "fscommands/grep_literals.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "fscommands/grep_options.h"

namespace {

// How deep groups are entered looking for literals: enough for any pattern a
// person writes, and a bound on the work for one built to be deep.
constexpr int kMostGroupDepth = 6;
// How many literals are gathered before dropping the redundant ones (which
// compares every pair): a pattern of thousands of alternatives gets no
// pre-filter rather than a long wait.
constexpr std::size_t kMostGathered = 64;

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

// Where a "{" at `at` that follows no literal atom ends: its "}" when it
// may be read as a count, so none of it is taken for literal bytes ("{,2}"
// is a count from version 10.43 of the engine on, literal text before);
// `at` itself otherwise.
std::size_t CountBraceEnd(const std::string& pattern, std::size_t at) {
  std::size_t i = at + 1;
  while (i < pattern.size() && ((pattern[i] >= '0' && pattern[i] <= '9') || pattern[i] == ',' || pattern[i] == ' ')) ++i;
  return i < pattern.size() && pattern[i] == '}' ? i : at;
}

// The index of the last byte of the escape that starts at `at` (a
// backslash): "\c" takes the byte after its letter too.
std::size_t EscapeEnd(const std::string& pattern, std::size_t at) {
  if (at + 1 < pattern.size() && pattern[at + 1] == 'c') return std::min(at + 2, pattern.size() - 1);
  return at + 1;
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
      i = EscapeEnd(pattern, i);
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

// Constructs that change what the bytes after them mean, or let a match end
// before its pattern does: inline flags ("(?i)"), quoting ("\Q"), verbs such
// as "(*UTF)" or "(*ACCEPT)", callouts. With any of them no literal is read.
bool ChangesMeaning(const std::string& pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size() && pattern[i + 1] == 'Q') return true;
      i = EscapeEnd(pattern, i);
    } else if (c == '(' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '*') return true;
      if (pattern[i + 1] != '?') continue;
      if (i + 2 >= pattern.size()) return true;
      const char kind = pattern[i + 2];
      if (kind != ':' && kind != '=' && kind != '!' && kind != '<') return true;
    }
  }
  return false;
}

// The pattern cut at its top-level "|"; false when its parentheses do not
// balance (the pieces of a pattern that closes a group it did not open must
// not be read apart).
bool SplitAlternatives(const std::string& pattern, std::vector<std::string>& pieces) {
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      i = EscapeEnd(pattern, i);
    } else if (c == '[') {
      i = ClassEnd(pattern, i);
      if (i == std::string::npos) return false;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth < 0) return false;
    } else if (c == '|' && depth == 0) {
      pieces.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  if (depth != 0) return false;
  pieces.push_back(pattern.substr(start));
  return true;
}

std::size_t ShortestOf(const std::vector<std::string>& set) {
  std::size_t shortest = std::string::npos;
  for (const std::string& literal : set) shortest = std::min(shortest, literal.size());
  return shortest;
}

// Whether `candidate` filters better than `best`: its shortest literal is
// longer, or as long with fewer literals to scan for.
bool FiltersBetter(const std::vector<std::string>& candidate, const std::vector<std::string>& best) {
  if (best.empty()) return true;
  const std::size_t a = ShortestOf(candidate), b = ShortestOf(best);
  return a != b ? a > b : candidate.size() < best.size();
}

std::vector<std::string> AlternativesLiterals(const std::string& pattern, std::size_t most, int depth);

// The best set for one alternative (no "|" at its top level): its longest
// plain run, or the set of a group every match of it passes through (a group
// not made optional or repeated from zero by "*", "?" or "{").
std::vector<std::string> SequenceLiterals(const std::string& sequence, std::size_t most, int depth) {
  std::vector<std::string> best;
  std::string run = RequiredLiteral(sequence);
  if (!run.empty()) best.push_back(std::move(run));
  if (depth >= kMostGroupDepth) return best;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const char c = sequence[i];
    if (c == '\\') {
      i = EscapeEnd(sequence, i);
    } else if (c == '[') {
      i = ClassEnd(sequence, i);
      if (i == std::string::npos) return best;
    } else if (c == '(') {
      const std::size_t end = GroupEnd(sequence, i);
      if (end == std::string::npos) return best;
      const bool capturing = i + 1 < end && sequence[i + 1] != '?';
      const bool plain = i + 2 < end && sequence[i + 1] == '?' && sequence[i + 2] == ':';
      const char after = end + 1 < sequence.size() ? sequence[end + 1] : '\0';
      if ((capturing || plain) && after != '*' && after != '?' && after != '{') {
        const std::size_t body = i + (plain ? 3 : 1);
        std::vector<std::string> inner = AlternativesLiterals(sequence.substr(body, end - body), most, depth + 1);
        if (!inner.empty() && FiltersBetter(inner, best)) best = std::move(inner);
      }
      i = end;
    }
  }
  return best;
}

// A literal that holds another one adds nothing: a line holding it holds the
// shorter one too.
void DropRedundant(std::vector<std::string>& set) {
  std::sort(set.begin(), set.end(),
            [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
  std::vector<std::string> kept;
  for (std::string& literal : set) {
    const bool holdsKept = std::any_of(kept.begin(), kept.end(), [&](const std::string& shorter) {
      return literal.find(shorter) != std::string::npos;
    });
    if (!holdsKept) kept.push_back(std::move(literal));
  }
  set = std::move(kept);
}

std::vector<std::string> AlternativesLiterals(const std::string& pattern, std::size_t most, int depth) {
  std::vector<std::string> pieces;
  if (!SplitAlternatives(pattern, pieces) || pieces.size() > kMostGathered) return {};
  std::vector<std::string> set;
  for (const std::string& piece : pieces) {
    std::vector<std::string> literals = SequenceLiterals(piece, most, depth);
    if (literals.empty()) return {};
    set.insert(set.end(), literals.begin(), literals.end());
  }
  DropRedundant(set);
  if (set.size() > most) return {};
  return set;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Moves i, at the letter of an escape that is not one literal byte, to the
// escape's last byte, so its arguments are not read as literal bytes; false
// for escapes whose arguments are not followed (properties, names, group
// references) and for an unclosed brace.
bool SkipEscapeArguments(const std::string& pattern, std::size_t& i) {
  const char escaped = pattern[i];
  if (escaped == 'p' || escaped == 'P' || escaped == 'k' || escaped == 'g' || escaped == 'N' || escaped == 'o') {
    return false;
  }
  if (escaped == 'c') {
    ++i;
  } else if (escaped == 'x' || escaped == 'u') {
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      const std::size_t close = pattern.find('}', i + 1);
      if (close == std::string::npos) return false;
      i = close;
    } else {
      const std::size_t most = escaped == 'x' ? 2 : 4;
      for (std::size_t n = 0; n < most && i + 1 < pattern.size() && std::isxdigit(static_cast<unsigned char>(pattern[i + 1])); ++n) ++i;
    }
  } else if (escaped >= '0' && escaped <= '9') {
    while (i + 1 < pattern.size() && pattern[i + 1] >= '0' && pattern[i + 1] <= '9') ++i;
  }
  return true;
}

// The class an escape such as "\\d" stands for (digits, word bytes and
// white space as the engine reads them without Unicode), or none.
bool EscapeClass(char letter, GrepByteSet& set) {
  GrepByteSet base;
  const char lower = AsciiLower(letter);
  if (lower == 'd') {
    for (int c = '0'; c <= '9'; ++c) base.set(static_cast<std::size_t>(c));
  } else if (lower == 'w') {
    for (int c = 0; c < 128; ++c) {
      if (IsAsciiAlnum(static_cast<char>(c)) || c == '_') base.set(static_cast<std::size_t>(c));
    }
  } else if (lower == 's') {
    for (const char c : std::string("\t\n\v\f\r ")) base.set(static_cast<unsigned char>(c));
  } else {
    return false;
  }
  set = letter == lower ? base : ~base;
  return true;
}

// The bytes of the bracket class [open, close] (close is its "]"); false
// for a construct not followed here (POSIX classes, escapes of code points)
// or a class that matches nothing.
bool BracketClass(const std::string& pattern, std::size_t open, std::size_t close, GrepByteSet& set) {
  set.reset();
  std::size_t i = open + 1;
  const bool negated = i < close && pattern[i] == '^';
  if (negated) ++i;
  // One byte of the class at i, moved past; false when it is not one byte.
  auto single = [&](unsigned char& byte) {
    if (pattern[i] == '[' && i + 1 < close && std::strchr(":.=", pattern[i + 1]) != nullptr) return false;
    if (pattern[i] != '\\') {
      byte = static_cast<unsigned char>(pattern[i++]);
      return true;
    }
    if (i + 1 >= close) return false;
    const char escaped = pattern[i + 1];
    if (IsAsciiAlnum(escaped) || static_cast<unsigned char>(escaped) >= 0x80) return false;
    byte = static_cast<unsigned char>(escaped);
    i += 2;
    return true;
  };
  while (i < close) {
    GrepByteSet escaped;
    if (pattern[i] == '\\' && i + 1 < close && EscapeClass(pattern[i + 1], escaped)) {
      set |= escaped;
      i += 2;
      continue;
    }
    unsigned char low = 0;
    if (!single(low)) return false;
    unsigned char high = low;
    if (i + 1 < close && pattern[i] == '-') {
      ++i;
      if (!single(high) || high < low) return false;
    }
    for (int c = low; c <= high; ++c) set.set(static_cast<std::size_t>(c));
  }
  if (negated) set.flip();
  return set.any();
}

void FoldLetters(GrepByteSet& set) {
  for (int c = 'a'; c <= 'z'; ++c) {
    const std::size_t lower = static_cast<std::size_t>(c), upper = static_cast<std::size_t>(c - 'a' + 'A');
    if (set.test(lower) || set.test(upper)) {
      set.set(lower);
      set.set(upper);
    }
  }
}

double RunShare(const std::vector<GrepByteSet>& run) {
  double share = 1;
  for (const GrepByteSet& set : run) share *= ExpectedShare(set);
  return share;
}

}  // namespace

std::string RequiredLiteral(const std::string& pattern) {
  if (ChangesMeaning(pattern)) return "";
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
      if (!SkipEscapeArguments(pattern, i)) return "";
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
      i = CountBraceEnd(pattern, i);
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

std::vector<std::string> RequiredLiterals(const std::string& pattern, std::size_t most) {
  if (ChangesMeaning(pattern)) return {};
  return AlternativesLiterals(pattern, most, 0);
}

std::vector<std::string> CommandLiterals(const GrepOptions& options, std::size_t most, std::size_t shortest) {
  std::vector<std::string> set;
  for (const std::string& pattern : options.patterns) {
    if (options.fixedStrings) {
      // A fixed string with a line break can match no single line; the
      // engine says so line by line.
      if (pattern.empty() || pattern.find_first_of("\r\n") != std::string::npos) return {};
      set.push_back(pattern);
      continue;
    }
    std::vector<std::string> literals = RequiredLiterals(pattern, most);
    if (literals.empty()) return {};
    for (std::string& literal : literals) {
      if (literal.size() < shortest) return {};
      set.push_back(std::move(literal));
    }
  }
  if (set.size() > kMostGathered) return {};
  if (options.ignoreCase) {
    for (std::string& literal : set) std::transform(literal.begin(), literal.end(), literal.begin(), AsciiLower);
  }
  DropRedundant(set);
  if (set.empty() || set.size() > most) return {};
  return set;
}

std::vector<GrepByteSet> RequiredClassRun(const std::string& pattern, bool ignoreCase) {
  if (ChangesMeaning(pattern)) return {};
  std::vector<GrepByteSet> best, run;
  auto closeRun = [&] {
    if (run.size() >= 2 && (best.empty() || RunShare(run) < RunShare(best))) best = run;
    run.clear();
  };
  // A longer run only repeats the check of its first places.
  auto add = [&](const GrepByteSet& set, std::size_t times) {
    for (std::size_t n = 0; n < times && run.size() < ClassScan::kLongest; ++n) run.push_back(set);
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    GrepByteSet set;
    std::size_t last = i;  // the atom's last byte
    if (c == '|') return {};
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return {};
      const char escaped = pattern[i + 1];
      last = i + 1;
      if (!IsAsciiAlnum(escaped) && static_cast<unsigned char>(escaped) < 0x80) {
        set.set(static_cast<unsigned char>(escaped));
      } else if (!EscapeClass(escaped, set)) {
        // Any other escape ends the run.
        closeRun();
        ++i;
        if (!SkipEscapeArguments(pattern, i)) return {};
        continue;
      }
    } else if (c == '[') {
      last = ClassEnd(pattern, i);
      if (last == std::string::npos) return {};
      if (!BracketClass(pattern, i, last, set)) {
        closeRun();
        i = last;
        continue;
      }
    } else if (c == '(') {
      closeRun();
      i = GroupEnd(pattern, i);
      if (i == std::string::npos) return {};
      continue;
    } else if (c == '{') {
      closeRun();
      i = CountBraceEnd(pattern, i);
      continue;
    } else if (std::strchr("*+?.^$)]}\n\r", c) != nullptr) {
      closeRun();
      continue;
    } else {
      set.set(static_cast<unsigned char>(c));
    }
    if (ignoreCase) FoldLetters(set);
    i = last;
    const char q = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
    // The least and most copies of the atom (most 0: no bound).
    std::size_t least = 1, most = 1;
    std::size_t quantifierEnd = i;
    if (q == '*' || q == '?') {
      least = 0;
      quantifierEnd = i + 1;
    } else if (q == '+') {
      most = 0;
      quantifierEnd = i + 1;
    } else if (q == '{') {
      std::size_t brace = 0;
      if (!IsQuantifierBrace(pattern, i + 1, brace)) {
        closeRun();  // not read as a count here: the atom may be optional
        continue;
      }
      const std::string counts = pattern.substr(i + 2, brace - i - 2);
      const std::size_t comma = counts.find(',');
      least = std::strtoul(counts.c_str(), nullptr, 10);
      most = comma == std::string::npos ? least : comma + 1 < counts.size() ? std::strtoul(counts.c_str() + comma + 1, nullptr, 10) : 0;
      quantifierEnd = brace;
    }
    if (least == 0) {
      closeRun();
      i = quantifierEnd;
      continue;
    }
    add(set, least);
    if (most != least) {
      // The first copies follow what came before, the last ones precede
      // what comes after; what lies between is not known.
      closeRun();
      add(set, least);
    }
    i = quantifierEnd;
    // A lazy or possessive mark changes no count.
    if (quantifierEnd > last && i + 1 < pattern.size() && (pattern[i + 1] == '?' || pattern[i + 1] == '+')) ++i;
  }
  closeRun();
  return best;
}

std::vector<GrepByteSet> CommandClassRun(const GrepOptions& options) {
  if (options.fixedStrings || options.patterns.size() != 1) return {};
  return RequiredClassRun(options.patterns.front(), options.ignoreCase);
}
