// The who/when/where/why extractor: a rule-based reading of a memo's topic
// and text (no dictionary beyond the month names and a few trigger words).
// Pure; the word sets are built once, thread-safely, on first use. Filing
// the words into a context is in context_index.h.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct FiveWWords {
  std::vector<std::string> who;
  std::vector<std::string> when;  // "2024", "2024-03", "2024-03-05" or "m-03"
  std::vector<std::string> where;
  std::vector<std::string> why;
};

FiveWWords ExtractFiveW(std::string_view topic, std::string_view text);
// The same into lists that are emptied first (their room is kept).
void ExtractFiveW(std::string_view topic, std::string_view text, FiveWWords& out);

// 1..12 for a month name or its first three letters (lower case), else 0.
int MonthNumber(std::string_view lowerWord);

// The 37 time words (after, before, ..., yesterday, currently).
bool IsTimeWord(std::string_view word);

// The temporal marker of a record: the first when entry, else "~" and the
// first time word of the text, else "".
std::string TemporalMarker(const FiveWWords& words, std::string_view text);
