// Word lists written as one text of blank-separated words, so that a table
// row can hold its words as a single readable literal.
#pragma once

#include <string>
#include <string_view>

// The word equals one of the list's words, byte for byte.
inline bool WordInList(std::string_view word, std::string_view list) {
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    if (list.substr(0, blank) == word) return true;
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return false;
}
