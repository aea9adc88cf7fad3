// The blank-path rule (support/paths.h) lives apart from the rest of
// paths.cpp: IsBlankPath asks ICU (support/unicode_text.h), and the front
// door, which links paths.cpp but never asks whether a path is blank,
// carries no ICU. Beside it, the table of the verbs where an empty path
// means the whole store.
#include "support/paths.h"
#include "support/unicode_text.h"

namespace {

// The verbs where an empty path element names the whole store: an emit
// asks for every file of it, and the approval of such an emit carries it out.
struct WholeStoreVerb {
  std::string_view family;
  std::string_view verb;
};
constexpr WholeStoreVerb kEmptyMeansWhole[] = {
    {"fsvctl", "emit"},
    {"fsvctl", "emitcommit"},
};

}  // namespace

bool EmptyPathMeansWhole(std::string_view family, std::string_view verb) {
  for (const WholeStoreVerb& row : kEmptyMeansWhole) {
    if (row.family == family && row.verb == verb) return true;
  }
  return false;
}

bool IsBlankPath(const std::string& path) {
  if (IsBlankText(path)) return true;
  // A name a reader cannot see inside a path that shows others
  // ("notes/\u200b") is as invisible as a path made only of it.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start && IsBlankText(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}
