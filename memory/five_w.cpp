#include "memory/five_w.h"

#include <cstdint>

#include "memory/tokens.h"
#include "support/text.h"

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Maximal runs of ASCII letters and digits, case kept.
std::vector<std::string> Runs(const std::string& text) {
  std::vector<std::string> runs;
  std::string run;
  for (char c : text) {
    if (IsLetter(c) || IsDigit(c)) {
      run.push_back(c);
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

bool IsPlaceWord(const std::string& low) {
  return low == "in" || low == "at" || low == "from" || low == "to" || low == "near";
}

// "-" and the number in two digits (1..31).
std::string DashTwoDigits(int n) {
  const char text[4] = {'-', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '\0'};
  return text;
}

// The name before a first ":" at byte 1..24 made only of letters and
// blanks, lower-cased; "" when there is none.
std::string NamePrefix(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 1 || colon > 24) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsLetter(text[i]) && text[i] != ' ') return "";
  }
  return ToLowerCopy(text.substr(0, colon));
}

void ReadPass(const std::string& text, bool textPass, FiveWWords& out) {
  const std::vector<std::string> tokens = Runs(text);
  std::vector<std::string> lows;
  lows.reserve(tokens.size());
  for (const std::string& token : tokens) lows.push_back(ToLowerCopy(token));
  int year = 0, month = 0, day = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    const std::string& low = lows[i];
    const int monthOfToken = IsDigit(token[0]) ? 0 : MonthNumber(low);
    if (IsDigit(token[0])) {
      std::uint64_t n = 0;
      for (std::size_t k = 0; k < token.size() && IsDigit(token[k]) && n < 100000; ++k) n = n * 10 + (token[k] - '0');
      if (token.size() == 4 && n >= 1900 && n <= 2099) {
        year = static_cast<int>(n);
      } else if (n >= 1 && n <= 31) {
        const bool nextIsMonth = i + 1 < tokens.size() && !IsDigit(tokens[i + 1][0]) && MonthNumber(lows[i + 1]) != 0;
        if (month != 0 || nextIsMonth) day = static_cast<int>(n);
      }
    } else if (monthOfToken != 0) {
      month = monthOfToken;
    }
    if (!textPass) continue;
    if (token.size() >= 2 && token[0] >= 'A' && token[0] <= 'Z' && token[1] >= 'a' && token[1] <= 'z' &&
        monthOfToken == 0) {
      const std::string prev = i == 0 ? std::string() : lows[i - 1];
      PushUniqueNonEmpty(IsPlaceWord(prev) ? out.where : out.who, low);
    }
    const bool trigger = low == "because" || low == "since" || low == "caused" || low == "led" ||
                         (low == "due" && i + 1 < tokens.size() && lows[i + 1] == "to");
    if (trigger) {
      int counted = 0;
      for (std::size_t k = i + 1; k < tokens.size() && counted < 4; ++k) {
        if (lows[k].size() < 4 || IsDigit(lows[k][0])) continue;
        ++counted;
        PushUniqueNonEmpty(out.why, lows[k]);
      }
    }
  }
  if (year != 0) {
    std::string entry = std::to_string(year);
    if (month != 0) {
      entry += DashTwoDigits(month);
      if (day != 0) entry += DashTwoDigits(day);
    }
    PushUniqueNonEmpty(out.when, entry);
  } else if (month != 0 && textPass) {
    std::string entry = "m";
    entry += DashTwoDigits(month);
    PushUniqueNonEmpty(out.when, entry);
  }
}

}  // namespace

int MonthNumber(const std::string& low) {
  static const char* const kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                        "july",    "august",   "september", "october", "november", "december"};
  for (int m = 0; m < 12; ++m) {
    const std::string name = kMonths[m];
    if (low == name || (low.size() == 3 && name.compare(0, 3, low) == 0)) return m + 1;
  }
  return 0;
}

const std::unordered_set<std::string>& TimeWords() {
  static const std::unordered_set<std::string> words = {
      "after",      "before",    "then",         "during",     "since",      "until",     "while",    "when",
      "whenever",   "once",      "happened",     "occurred",   "began",      "begun",     "started",  "ended",
      "finished",   "resolved",  "later",        "earlier",    "ago",        "meanwhile", "afterward", "afterwards",
      "subsequently", "previously", "eventually", "finally",   "initially",  "following", "followed", "prior",
      "now",        "today",     "yesterday",    "tomorrow",   "currently"};
  return words;
}

FiveWWords ExtractFiveW(const std::string& topic, const std::string& text) {
  FiveWWords out;
  PushUniqueNonEmpty(out.who, NamePrefix(text));
  ReadPass(topic, false, out);
  ReadPass(text, true, out);
  return out;
}

std::string TemporalMarker(const FiveWWords& words, const std::string& text) {
  if (!words.when.empty()) return words.when.front();
  const auto& timeWords = TimeWords();
  std::string run;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (IsLetter(c) || IsDigit(c)) {
      run.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    if (!run.empty() && timeWords.count(run) != 0) return "~" + run;
    run.clear();
  }
  return "";
}
