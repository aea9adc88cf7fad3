#include "memory/five_w.h"

#include <array>
#include <cstdint>

#include "memory/tokens.h"
#include "support/text.h"

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where each maximal run of ASCII letters and digits starts and ends.
void Runs(std::string_view text, std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) {
  runs.clear();
  std::size_t start = 0;
  bool inRun = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool part = i < text.size() && (IsLetter(text[i]) || IsDigit(text[i]));
    if (part && !inRun) start = i;
    if (!part && inRun) runs.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(i));
    inRun = part;
  }
}

bool IsPlaceWord(std::string_view low) {
  return low == "in" || low == "at" || low == "from" || low == "to" || low == "near";
}

// "-" and the number in two digits (1..31).
std::string DashTwoDigits(int n) {
  const char text[4] = {'-', static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), '\0'};
  return text;
}

// The name before a first ":" at byte 1..24 made only of letters and
// blanks, lower-cased; "" when there is none.
std::string NamePrefix(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 1 || colon > 24) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    if (!IsLetter(text[i]) && text[i] != ' ') return "";
  }
  return ToLowerCopy(std::string(text.substr(0, colon)));
}

// What ReadPass's buffers keep between memos, at most.
constexpr std::size_t kKeptBytes = 64 * 1024;
constexpr std::size_t kKeptTokens = 8 * 1024;

void ReadPass(std::string_view text, bool textPass, FiveWWords& out) {
  // The lower-case copy of the text and the lists of its tokens go into
  // buffers this thread keeps: a load reads a hundred thousand memos here,
  // and lists made and dropped per memo on the loading helpers scattered
  // the index over their heaps.
  thread_local std::string lower;
  thread_local std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  thread_local std::vector<std::string_view> tokens, lows;
  thread_local std::vector<int> months;  // the month a token names (0: none; a token starting with a digit names none)
  lower.assign(text);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  Runs(text, runs);
  tokens.clear();
  lows.clear();
  months.clear();
  for (const auto& [start, end] : runs) {
    tokens.emplace_back(text.data() + start, end - start);
    lows.emplace_back(lower.data() + start, end - start);
    months.push_back(IsDigit(text[start]) ? 0 : MonthNumber(lows.back()));
  }
  int year = 0, month = 0, day = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    const std::string_view low = lows[i];
    const int monthOfToken = months[i];
    if (IsDigit(token[0])) {
      std::uint64_t n = 0;
      for (std::size_t k = 0; k < token.size() && IsDigit(token[k]) && n < 100000; ++k) n = n * 10 + (token[k] - '0');
      if (token.size() == 4 && n >= 1900 && n <= 2099) {
        year = static_cast<int>(n);
      } else if (n >= 1 && n <= 31) {
        const bool nextIsMonth = i + 1 < tokens.size() && months[i + 1] != 0;
        if (month != 0 || nextIsMonth) day = static_cast<int>(n);
      }
    } else if (monthOfToken != 0) {
      month = monthOfToken;
    }
    if (!textPass) continue;
    if (token.size() >= 2 && token[0] >= 'A' && token[0] <= 'Z' && token[1] >= 'a' && token[1] <= 'z' &&
        monthOfToken == 0) {
      const std::string_view prev = i == 0 ? std::string_view() : lows[i - 1];
      PushUniqueNonEmpty(IsPlaceWord(prev) ? out.where : out.who, std::string(low));
    }
    const bool trigger = low == "because" || low == "since" || low == "caused" || low == "led" ||
                         (low == "due" && i + 1 < tokens.size() && lows[i + 1] == "to");
    if (trigger) {
      int counted = 0;
      for (std::size_t k = i + 1; k < tokens.size() && counted < 4; ++k) {
        if (lows[k].size() < 4 || IsDigit(lows[k][0])) continue;
        ++counted;
        PushUniqueNonEmpty(out.why, std::string(lows[k]));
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
  // The room a long memo needed is not kept for the rest of the thread's life.
  if (lower.capacity() > kKeptBytes) lower = std::string();
  if (runs.capacity() > kKeptTokens) {
    runs = {};
    tokens = {};
    lows = {};
    months = {};
  }
}

}  // namespace

int MonthNumber(std::string_view low) {
  static constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};
  // Month names start with a, d, f, j, m, n, o or s.
  if (low.size() < 3 || low.size() > 9 || low[0] < 'a' || low[0] > 's' ||
      ((1u << (low[0] - 'a')) & 0x47229u) == 0) {
    return 0;
  }
  for (int m = 0; m < 12; ++m) {
    const std::string_view name = kMonths[m];
    if (name[0] != low[0] || name[1] != low[1] || name[2] != low[2]) continue;
    if (low.size() == 3 || low == name) return m + 1;
  }
  return 0;
}

bool IsTimeWord(std::string_view word) {
  static constexpr std::string_view kTimeWords[] = {
      "after",    "before",   "then",      "during",       "since",      "until",     "while",    "when",
      "whenever", "once",     "happened",  "occurred",     "began",      "begun",     "started",  "ended",
      "finished", "resolved", "later",     "earlier",      "ago",        "meanwhile", "afterward", "afterwards",
      "subsequently", "previously", "eventually", "finally", "initially", "following", "followed", "prior",
      "now",      "today",    "yesterday", "tomorrow",     "currently"};
  if (word.size() < 3 || word.size() > 12 || word[0] < 'a' || word[0] > 'z') return false;
  // The time words by their first letter, built once.
  static const auto kByLetter = [] {
    std::array<std::vector<std::string_view>, 26> byLetter;
    for (std::string_view timeWord : kTimeWords) byLetter[timeWord[0] - 'a'].push_back(timeWord);
    return byLetter;
  }();
  for (std::string_view timeWord : kByLetter[word[0] - 'a']) {
    if (timeWord == word) return true;
  }
  return false;
}

FiveWWords ExtractFiveW(std::string_view topic, std::string_view text) {
  FiveWWords out;
  ExtractFiveW(topic, text, out);
  return out;
}

void ExtractFiveW(std::string_view topic, std::string_view text, FiveWWords& out) {
  for (auto* list : {&out.who, &out.when, &out.where, &out.why}) list->clear();
  PushUniqueNonEmpty(out.who, NamePrefix(text));
  ReadPass(topic, false, out);
  ReadPass(text, true, out);
}

std::string TemporalMarker(const FiveWWords& words, std::string_view text) {
  if (!words.when.empty()) return words.when.front();
  std::string run;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ' ';
    if (IsLetter(c) || IsDigit(c)) {
      run.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      continue;
    }
    if (!run.empty() && IsTimeWord(run)) return "~" + run;
    run.clear();
  }
  return "";
}
