#include "fscommands/grep_options.h"

#include <cstdlib>

namespace {

const char* const kUsageLines[] = {
    "usage: grep [flags] <pattern> [dir|file|glob ...]",
    "  scope    default = the active store's root (else the project root); cached",
    "           trees are searched IN RAM (live working bytes), the rest walks disk",
    "  pattern  ECMAScript regex (grep -E flavor); -F = literal string",
    "  -i ignore case   -v invert   -n line numbers   -w whole words   -x whole lines",
    "  -l files with matches   -L files without   -c per-file counts   -o only the match",
    "  -A/-B/-C <n> context after/before/both   -m <n> stop after n matches per file",
    "  -p (--hits) publish ONE $[] register per hit as path:line, sliceable with $[a..b]",
    "  -e <pat> extra pattern (repeatable, OR'd)   -F fixed string   -q quiet",
    "  -h/-H hide/force filenames   -r accepted (always recursive)   -s no error notes",
    "  --include <glob> / --exclude <glob> filter files (repeatable)   -- ends flags",
    "  options (cfg: grep.cachesearchedfiles, default OFF / grep.trackedithistory, ON):",
    "  --cache/--no-cache   CacheSearchedFiles \xe2\x80\x94 retain RAM copies of disk-read files",
    "  --track/--no-track   TrackEditHistory \xe2\x80\x94 remember searched trees; later tool",
    "                       edits archive pre-edit bytes under .Marrowin (edited",
    "                       files only, no file events; enroll for live tracking)",
};

// The switches a long word may set: the word, the field, the value.
struct SwitchRow {
  const char* word;
  std::int32_t GrepOptions::*field;
  std::int32_t value;
};
constexpr SwitchRow kSwitchRows[] = {
    {"--cache", &GrepOptions::cache, 1},        {"--cache=on", &GrepOptions::cache, 1},
    {"--cache=true", &GrepOptions::cache, 1},   {"--no-cache", &GrepOptions::cache, 0},
    {"--cache=off", &GrepOptions::cache, 0},    {"--cache=false", &GrepOptions::cache, 0},
    {"--track", &GrepOptions::track, 1},        {"--track=on", &GrepOptions::track, 1},
    {"--track=true", &GrepOptions::track, 1},   {"--no-track", &GrepOptions::track, 0},
    {"--track=off", &GrepOptions::track, 0},    {"--track=false", &GrepOptions::track, 0},
};

// The one-letter flags without a value.
struct FlagRow {
  char letter;
  bool GrepOptions::*field;
};
constexpr FlagRow kFlagRows[] = {
    {'i', &GrepOptions::ignoreCase},   {'v', &GrepOptions::invert},           {'n', &GrepOptions::lineNumbers},
    {'l', &GrepOptions::filesWithMatches}, {'L', &GrepOptions::filesWithoutMatch}, {'c', &GrepOptions::countOnly},
    {'o', &GrepOptions::onlyMatching}, {'w', &GrepOptions::wordRegexp},       {'x', &GrepOptions::lineRegexp},
    {'F', &GrepOptions::fixedStrings}, {'q', &GrepOptions::quiet},            {'h', &GrepOptions::noFilename},
    {'H', &GrepOptions::withFilename}, {'s', &GrepOptions::noMessages},       {'p', &GrepOptions::hitsPerLine},
};

GrepParse Answer(std::string text, int status) {
  GrepParse parse;
  parse.answered = true;
  parse.answer = std::move(text);
  parse.status = status;
  return parse;
}

constexpr int kTrouble = 2;

GrepParse Refuse(const std::string& error) { return Answer("ERROR: " + error + "\n" + GrepUsage(), kTrouble); }

// The atoi rule: leading blanks and a sign, digits up to the first other
// byte, none gives 0; negative results read as 0. Saturates instead of
// overflowing.
std::int32_t NonNegativeNumber(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value < 0) return 0;
  return value > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(value);
}

bool IsOptionWord(const std::string& word, bool optionsEnded) {
  return !optionsEnded && !word.empty() && word[0] == '-' && word != "-";
}

}  // namespace

const std::string& GrepUsage() {
  static const std::string usage = [] {
    std::string text;
    for (const char* line : kUsageLines) {
      if (!text.empty()) text += "\n";
      text += line;
    }
    return text;
  }();
  return usage;
}

std::vector<std::string> SplitGrepArgs(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool started = false;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t') {
      if (started) words.push_back(word);
      word.clear();
      started = false;
    } else if (c == '"' || c == '\'') {
      quote = c;
      started = true;
    } else {
      word += c;
      started = true;
    }
  }
  if (started) words.push_back(word);
  return words;
}

std::int32_t MatchLongOption(const std::string& word, const std::string& name, const std::vector<std::string>& words,
                             std::size_t& index, std::string& value) {
  if (word == name) {
    if (index + 1 >= words.size()) return -1;
    value = words[++index];
    return 1;
  }
  if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == '=') {
    value = word.substr(name.size() + 1);
    return 1;
  }
  return 0;
}

GrepParse ParseGrepOptions(const std::string& argumentText) {
  GrepParse parse;
  GrepOptions& options = parse.options;
  const std::vector<std::string> words = SplitGrepArgs(argumentText);
  bool optionsEnded = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!IsOptionWord(word, optionsEnded)) {
      (options.patterns.empty() ? options.patterns : options.paths).push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    if (word == "--help") return Answer(GrepUsage(), 0);
    bool matched = false;
    for (const SwitchRow& row : kSwitchRows) {
      if (word == row.word) {
        options.*row.field = row.value;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (word == "--hits") {
      options.hitsPerLine = true;
      continue;
    }
    std::string value;
    const std::int32_t include = MatchLongOption(word, "--include", words, i, value);
    if (include < 0) return Refuse("--include needs a glob");
    if (include > 0) {
      options.includes.push_back(value);
      continue;
    }
    const std::int32_t exclude = MatchLongOption(word, "--exclude", words, i, value);
    if (exclude < 0) return Refuse("--exclude needs a glob");
    if (exclude > 0) {
      options.excludes.push_back(value);
      continue;
    }
    if (word.compare(0, 2, "--") == 0) return Refuse("unknown flag " + word);

    for (std::size_t at = 1; at < word.size(); ++at) {
      const char letter = word[at];
      if (letter == 'A' || letter == 'B' || letter == 'C' || letter == 'm' || letter == 'e') {
        std::string argument;
        if (at + 1 < word.size()) {
          argument = word.substr(at + 1);
        } else if (i + 1 < words.size()) {
          argument = words[++i];
        }
        if (letter == 'e') {
          if (argument.empty()) return Refuse("-e needs a pattern");
          options.patterns.push_back(argument);
          break;
        }
        if (argument.empty()) return Refuse(std::string("-") + letter + " needs a number");
        const std::int32_t number = NonNegativeNumber(argument);
        if (letter == 'A' || letter == 'C') options.after = number;
        if (letter == 'B' || letter == 'C') options.before = number;
        if (letter == 'm') options.maxCount = number;
        break;
      }
      if (letter == 'E' || letter == 'R' || letter == 'r') continue;
      bool known = false;
      for (const FlagRow& row : kFlagRows) {
        if (row.letter == letter) {
          options.*row.field = true;
          known = true;
          break;
        }
      }
      if (!known) return Refuse(std::string("unknown flag -") + letter);
    }
  }
  if (options.patterns.empty() || (options.patterns.size() == 1 && options.patterns[0].empty())) {
    return Answer(GrepUsage(), kTrouble);
  }
  for (const std::string& path : options.paths) {
    if (path.find_first_of("*?") != std::string::npos) options.includes.push_back(path);
  }
  std::erase_if(options.paths, [](const std::string& path) { return path.find_first_of("*?") != std::string::npos; });
  return parse;
}

std::string EscapeRegexLiteral(const std::string& text) {
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (char c : text) {
    switch (c) {
      case '\\': case '^': case '$': case '.': case '|': case '?': case '*': case '+':
      case '(': case ')': case '[': case ']': case '{': case '}':
        escaped += '\\';
        break;
      default:
        break;
    }
    escaped += c;
  }
  return escaped;
}

std::string BuildGrepExpression(const GrepOptions& options) {
  std::string expression;
  for (const std::string& pattern : options.patterns) {
    std::string piece = options.fixedStrings ? EscapeRegexLiteral(pattern) : pattern;
    if (options.wordRegexp) piece = "\\b(?:" + piece + ")\\b";
    if (options.lineRegexp) piece = "^(?:" + piece + ")$";
    expression += (expression.empty() ? "(?:" : "|(?:") + piece + ")";
  }
  return expression;
}
