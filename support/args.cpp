#include "support/args.h"

#include "support/text.h"

namespace {

// Words split at blanks and tabs outside quotes. A quote byte opens or
// closes a quote and is dropped; inside a quote the other quote byte and
// blanks are ordinary. An unterminated quote runs to the end. A quoted empty
// pair adds nothing, so it makes no word of its own.
std::vector<std::string> SplitQuotedWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  char quote = 0;
  for (char c : text) {
    if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else if (quote == 0 && (c == ' ' || c == '\t')) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

ParsedArgs ParseArgs(const std::string& text) {
  ParsedArgs parsed;
  parsed.raw = text;
  const std::vector<std::string> words = SplitQuotedWords(text);
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!HasPrefix(word, "--")) {
      parsed.positional.push_back(word);
      continue;
    }
    const std::string body = word.substr(2);
    const size_t equals = body.find('=');
    if (equals != std::string::npos) {
      parsed.options[ToLowerCopy(body.substr(0, equals))] = body.substr(equals + 1);
      continue;
    }
    const bool takesNext = i + 1 < words.size() && !HasPrefix(words[i + 1], "--");
    parsed.options[ToLowerCopy(body)] = takesNext ? words[++i] : std::string(1, '1');
  }
  return parsed;
}
