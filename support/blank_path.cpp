// IsBlankPath (support/paths.h) lives apart from the rest of paths.cpp: it
// asks ICU (support/unicode_text.h), and the front door, which links
// paths.cpp but never asks whether a path is blank, carries no ICU.
#include "support/paths.h"
#include "support/unicode_text.h"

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
