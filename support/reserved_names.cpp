#include "support/reserved_names.h"

#include <algorithm>
#include <vector>

namespace {

// Never destroyed: a connection thread may ask while the process ends.
std::vector<ReservedNameTest>& Tests() {
  static auto* tests = new std::vector<ReservedNameTest>;
  return *tests;
}

}  // namespace

void RegisterReservedNames(ReservedNameTest test) {
  if (test == nullptr || std::find(Tests().begin(), Tests().end(), test) != Tests().end()) return;
  Tests().push_back(test);
}

bool ReservedByResident(const std::string& name) {
  return std::any_of(Tests().begin(), Tests().end(), [&name](ReservedNameTest test) { return test(name); });
}
