#include "support/caller_name.h"

bool IsWellFormedCallerName(const std::string& name) {
  if (name.empty() || name.size() > kCallerNameLimit || name == "." || name == "..") return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}
