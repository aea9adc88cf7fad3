#include "configurator/list_move.h"

#include <algorithm>
#include <climits>

#include "support/text.h"

int IndexOfOneBased(const std::vector<std::string>& list, const std::string& name) {
  const auto at = std::find(list.begin(), list.end(), name);
  return at == list.end() ? 0 : static_cast<int>(at - list.begin()) + 1;
}

int MoveInList(std::vector<std::string>& list, const std::string& name, int position) {
  list.erase(std::remove(list.begin(), list.end(), name), list.end());
  const int last = static_cast<int>(list.size()) + 1;
  position = std::clamp(position, 1, last);
  list.insert(list.begin() + (position - 1), name);
  return position;
}

int ParsePosition(const std::string& word) {
  std::size_t at = 0;
  bool negative = false;
  if (at < word.size() && (word[at] == '-' || word[at] == '+')) negative = word[at++] == '-';
  long long value = 0;
  bool digits = false;
  for (; at < word.size() && word[at] >= '0' && word[at] <= '9'; ++at) {
    digits = true;
    value = std::min<long long>(value * 10 + (word[at] - '0'), INT_MAX);
  }
  if (!digits) return 0;
  return static_cast<int>(negative ? -value : value);
}

bool IsListEntry(const std::string& word) {
  if (word.empty() || word[0] == '#' || Trim(word) != word) return false;
  for (unsigned char c : word)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}
