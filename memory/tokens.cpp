#include "memory/tokens.h"

#include <algorithm>
#include <unordered_set>

#include "support/text.h"

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsLower(c) || IsUpper(c) || IsDigit(c); }

constexpr std::size_t kMaxTokenBytes = 255;

const std::unordered_set<std::string>& StopWords() {
  static const std::unordered_set<std::string> words = {
      "a",     "about", "all",   "also", "am",    "an",   "and",   "any",  "are",   "as",   "at",    "be",
      "been",  "but",   "by",    "can",  "did",   "do",   "does",  "for",  "from",  "had",  "has",   "have",
      "he",    "her",   "here",  "him",  "his",   "how",  "i",     "if",   "in",    "into", "is",    "it",
      "its",   "just",  "me",    "more", "my",    "no",   "not",   "of",   "off",   "on",   "or",    "our",
      "out",   "over",  "she",   "so",   "some",  "such", "than",  "that", "the",   "their", "them", "then",
      "there", "these", "they",  "this", "to",    "too",  "up",    "us",   "was",   "we",   "were",  "what",
      "when",  "which", "who",   "why",  "will",  "with", "would", "you",  "your"};
  return words;
}

}  // namespace

std::vector<std::string> StripToTokens(const std::string& text) {
  const auto& stop = StopWords();
  std::vector<std::string> tokens;
  std::unordered_set<std::string> kept;
  std::string token;
  bool tooLong = false;
  auto end = [&]() {
    if (!tooLong && token.size() >= 2 && stop.count(token) == 0 && kept.insert(token).second) {
      tokens.push_back(token);
    }
    token.clear();
    tooLong = false;
  };
  auto put = [&](char c) {
    if (token.size() < kMaxTokenBytes) {
      token.push_back(c);
    } else {
      tooLong = true;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsLower(c) || IsDigit(c)) {
      put(c);
    } else if (IsUpper(c)) {
      put(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '.' && !token.empty() && i + 1 < text.size() && IsAlnum(text[i + 1])) {
      put(c);
    } else {
      end();
    }
  }
  end();
  return tokens;
}

const std::vector<MemoKind>& MemoKindTable() {
  static const std::vector<MemoKind> table = {
      {"procedure", 1u << 0},  {"history", 1u << 1},    {"preference", 1u << 2}, {"note", 1u << 3},
      {"example", 1u << 4},    {"foundation", 1u << 5}, {"protocol", 1u << 6},   {"usage", 1u << 7},
      {"decision", 1u << 8},   {"constraint", 1u << 9}, {"reference", 1u << 10}, {"state", 1u << 11},
      {"lesson", 1u << 12},    {"warning", 1u << 13},   {"design", 1u << 14},    {"todo", 1u << 15},
      {"temporal", 1u << 16}};
  return table;
}

std::uint32_t ParseMemoProperties(const std::string& props, std::string* unknown) {
  std::uint32_t bits = 0;
  std::size_t i = 0;
  while (i < props.size()) {
    if (!IsLower(props[i]) && !IsUpper(props[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < props.size() && (IsLower(props[j]) || IsUpper(props[j]))) ++j;
    const std::string word = ToLowerCopy(props.substr(i, j - i));
    i = j;
    bool known = false;
    for (const MemoKind& kind : MemoKindTable()) {
      if (word == kind.name) {
        bits |= kind.bit;
        known = true;
        break;
      }
    }
    if (!known && unknown != nullptr && unknown->empty()) *unknown = word;
  }
  return bits;
}

std::string MemoKindsText(std::uint32_t bits) {
  std::string text;
  for (const MemoKind& kind : MemoKindTable()) {
    if ((bits & kind.bit) == 0) continue;
    if (!text.empty()) text += "|";
    text += kind.name;
  }
  return text;
}

std::string MemoKindsShown(std::uint32_t bits) {
  const std::string text = MemoKindsText(bits & ~kVectorFlag);
  return text.empty() ? "untyped" : text;
}

void PushUniqueNonEmpty(std::vector<std::string>& list, const std::string& word) {
  if (word.empty()) return;
  if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(word);
}

void MergeUnique(std::vector<std::string>& list, const std::vector<std::string>& other) {
  for (const std::string& word : other) {
    if (std::find(list.begin(), list.end(), word) == list.end()) list.push_back(word);
  }
}

std::vector<std::string> DefaultContextList() { return {"Marrowin-wiki"}; }

std::vector<std::string> ParseContextList(const std::string& text) {
  std::string body = Trim(text);
  if (body.size() >= 2 && body.front() == '{' && body.back() == '}') body = body.substr(1, body.size() - 2);
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t comma = body.find(',', start);
    if (comma == std::string::npos) comma = body.size();
    const std::string piece = Trim(body.substr(start, comma - start));
    if (!piece.empty()) names.push_back(piece);
    start = comma + 1;
  }
  return names;
}
