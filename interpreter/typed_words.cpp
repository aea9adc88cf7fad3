#include "interpreter/typed_words.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the quoted word opening at `open` (one past its closing
// quote), or npos when no closing quote stands before a blank or the end.
std::size_t QuotedEnd(const std::string& line, std::size_t open, std::string& text) {
  text.clear();
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '"') {
      text += '"';
      ++i;
      continue;
    }
    if (line[i] == '"') {
      if (i + 1 == line.size() || IsBlank(line[i + 1])) return i + 1;
      return std::string::npos;
    }
    text += line[i];
  }
  return std::string::npos;
}

}  // namespace

std::vector<TypedWord> SplitTypedWords(const std::string& line) {
  std::vector<TypedWord> words;
  std::size_t at = 0;
  while (at < line.size()) {
    if (IsBlank(line[at])) {
      ++at;
      continue;
    }
    TypedWord word;
    word.begin = at;
    if (line[at] == '"') {
      const std::size_t end = QuotedEnd(line, at, word.text);
      if (end != std::string::npos) {
        word.quoted = true;
        word.end = end;
        at = end;
        words.push_back(std::move(word));
        continue;
      }
    }
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    word.text = line.substr(at, end - at);
    word.end = end;
    at = end;
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<std::string> TypedWordTexts(const std::string& line) {
  std::vector<std::string> texts;
  for (TypedWord& word : SplitTypedWords(line)) texts.push_back(std::move(word.text));
  return texts;
}

bool NeedsTypedQuotes(const std::string& word) {
  return word.empty() || word.find_first_of(" \t\"") != std::string::npos;
}

std::string TypedWordText(const std::string& word) {
  if (!NeedsTypedQuotes(word)) return word;
  std::string text = "\"";
  for (char c : word) {
    if (c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}
