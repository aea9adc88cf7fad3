#include "orchestration/crew_names.h"

const std::vector<std::string>& CrewSeatSuffixes() {
  static const std::vector<std::string> suffixes = {"f1", "f2", "o1", "o2", "s1", "s2", "h1", "h2"};
  return suffixes;
}

bool IsStandardSeat(const std::string& crew, const std::string& name) {
  if (name.size() <= crew.size() + 1 || name.compare(0, crew.size(), crew) != 0 || name[crew.size()] != '-')
    return false;
  const std::string suffix = name.substr(crew.size() + 1);
  for (const std::string& standard : CrewSeatSuffixes())
    if (suffix == standard) return true;
  return false;
}

char SeatTierLetter(const std::string& seat) {
  const size_t dash = seat.rfind('-');
  if (dash == std::string::npos || dash + 1 >= seat.size()) return '?';
  return seat[dash + 1];
}

std::string SeatModelClass(const std::string& seat) {
  switch (SeatTierLetter(seat)) {
    case 'f':
      return "fable";
    case 'o':
      return "opus";
    case 's':
      return "sonnet";
    default:
      return "haiku";
  }
}

std::string SeatSuffixOf(const std::string& seat) {
  const size_t dash = seat.rfind('-');
  return dash == std::string::npos ? seat : seat.substr(dash + 1);
}
