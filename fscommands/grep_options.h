// The argument words of one grep command: splitting, the option parser, the
// usage text and the expression built from the patterns. Pure text work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GrepOptions {
  std::vector<std::string> patterns;  // the first positional word, every -e value
  std::vector<std::string> paths;     // the other positional words
  std::vector<std::string> includes;  // --include, and path words holding "*" or "?"
  std::vector<std::string> excludes;  // --exclude
  bool ignoreCase = false;         // -i
  bool invert = false;             // -v
  bool lineNumbers = false;        // -n
  bool filesWithMatches = false;   // -l
  bool filesWithoutMatch = false;  // -L
  bool countOnly = false;          // -c
  bool onlyMatching = false;       // -o
  bool wordRegexp = false;         // -w
  bool lineRegexp = false;         // -x
  bool fixedStrings = false;       // -F
  bool quiet = false;              // -q
  bool noFilename = false;         // -h
  bool withFilename = false;       // -H
  bool noMessages = false;         // -s
  bool hitsPerLine = false;        // -p, --hits
  std::int32_t cache = -1;         // 1 on, 0 off, -1 the setting
  std::int32_t track = -1;         // 1 on, 0 off, -1 the setting
  std::int32_t after = 0;          // -A, -C
  std::int32_t before = 0;         // -B, -C
  std::int32_t maxCount = -1;      // -m; -1 no limit
};

// The sixteen lines of the usage text, joined by line feeds, no final one.
const std::string& GrepUsage();

// Words split at blanks and tabs; double or single quotes group (and are
// dropped), "" gives an empty word, a quote runs on to the end when unclosed.
std::vector<std::string> SplitGrepArgs(const std::string& text);

// 1 when words[index] is the long option `name` with a value (the next word,
// consumed, or the text after "name="), 0 when it is not this option, -1
// when it is and the value is missing.
std::int32_t MatchLongOption(const std::string& word, const std::string& name, const std::vector<std::string>& words,
                             std::size_t& index, std::string& value);

// The outcome of parsing: the options, or the whole answer to give instead
// (the usage text for --help and for no pattern, an "ERROR: " otherwise).
struct GrepParse {
  GrepOptions options;
  bool answered = false;
  std::string answer;
  // The status of an answered line: 0 for --help, 2 (grep's "trouble") for a
  // refused flag or a missing pattern.
  int status = 0;
};
GrepParse ParseGrepOptions(const std::string& argumentText);

// Every byte of \ ^ $ . | ? * + ( ) [ ] { } gets a backslash in front.
std::string EscapeRegexLiteral(const std::string& text);

// The one expression of the command: each pattern escaped under -F, wrapped
// in \b(?: )\b under -w and ^(?: )$ under -x, and the pieces OR'd.
std::string BuildGrepExpression(const GrepOptions& options);
