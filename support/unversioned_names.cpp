#include "support/unversioned_names.h"

namespace {

constexpr std::string_view kMachinerySuffixes[] = {".tmp$", ".tombstone", ".oldversions"};

}  // namespace

bool NeverVersionedName(std::string_view name) {
  if (name.empty() || name.front() == '.') return true;
  for (const std::string_view suffix : kMachinerySuffixes) {
    if (name.ends_with(suffix)) return true;
  }
  return false;
}

bool NeverVersionedPath(std::string_view path, std::string_view* which) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (NeverVersionedName(part)) {
      if (which != nullptr) *which = part;
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}
