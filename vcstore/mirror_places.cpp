#include "vcstore/mirror_places.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/beneath.h"
#include "platform/files.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/text.h"
#include "vcstore/mirror.h"

namespace {

constexpr const char* kAsides = ".asides";
constexpr const char* kPathNote = ".path";

// The numbered entries of the asides folder: G for "<G>" folders whose note
// can be read, ascending.
std::vector<std::uint64_t> AsideNumbers(const std::string& folder, bool anyEntry) {
  std::vector<platform::DirEntry> entries;
  platform::ListDirectory(folder, entries);
  std::vector<std::uint64_t> numbers;
  for (const platform::DirEntry& entry : entries) {
    std::string digits = entry.name;
    if (anyEntry && HasSuffix(digits, kPathNote)) digits.resize(digits.size() - std::string(kPathNote).size());
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!anyEntry && entry.kind != platform::FileKind::Dir) continue;
    numbers.push_back(std::stoull(digits));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

void WarnPlanted(const std::string& planted, const char* what) {
  std::fprintf(stderr, "warning: '%s' is a link or no folder: %s\n", planted.c_str(), what);
}

}  // namespace

std::string PlantedAtOrAbove(const std::string& folder) { return platform::PlantedOnTheWay(JoinPath(folder, "x")); }

std::vector<MirrorPlace> ListMirrorPlaces(const std::string& mirrorBase) {
  std::vector<MirrorPlace> places;
  if (mirrorBase.empty()) return places;
  if (const std::string planted = PlantedAtOrAbove(mirrorBase); !planted.empty()) {
    WarnPlanted(planted, "the store's history and copies are not read through it");
    places.push_back(MirrorPlace{mirrorBase, std::string(), true});
    return places;
  }
  const std::string folder = JoinPath(mirrorBase, kAsides);
  std::vector<std::uint64_t> numbers;
  if (const std::string planted = PlantedAtOrAbove(folder); !planted.empty()) {
    WarnPlanted(planted, "no aside is read through it");
  } else {
    numbers = AsideNumbers(folder, false);
  }
  for (const std::uint64_t g : numbers) {
    const std::string base = JoinPath(folder, std::to_string(g));
    std::string note;
    if (!platform::ReadWholeFile(base + kPathNote, note, platform::ReadOptions{true, true, 1 << 16}).ok()) continue;
    while (!note.empty() && (note.back() == '\n' || note.back() == '\r')) note.pop_back();
    if (note.empty()) continue;
    places.push_back(MirrorPlace{base, note});
  }
  places.push_back(MirrorPlace{mirrorBase, std::string()});
  return places;
}

bool PathInPlace(const MirrorPlace& place, const std::string& path, std::string& rel) {
  std::string_view below;
  if (!PathInPlace(place, std::string_view(path), below)) return false;
  rel.assign(below);
  return true;
}

bool PathInPlace(const MirrorPlace& place, std::string_view path, std::string_view& rel) {
  if (place.prefix.empty()) {
    rel = path;
    return true;
  }
  if (path.size() <= place.prefix.size() + 1 || path[place.prefix.size()] != '/' || !path.starts_with(place.prefix)) {
    return false;
  }
  rel = path.substr(place.prefix.size() + 1);
  return true;
}

bool MoveAside(const std::string& mirrorBase, const std::string& slot, const std::string& standsFor,
               std::string* movedTo) {
  const std::string folder = JoinPath(mirrorBase, kAsides);
  if (!MakeDirectories(folder)) return false;
  // Numbers only grow: the order of the asides is the order of their days.
  const std::vector<std::uint64_t> used = AsideNumbers(folder, true);
  const std::uint64_t g = used.empty() ? 1 : used.back() + 1;
  const std::string base = JoinPath(folder, std::to_string(g));
  // The note first: an aside without its note is never read, a note
  // without its aside is skipped.
  if (!WriteCopyAtomically(base + kPathNote, standsFor + "\n")) return false;
  if (!platform::RenameNoReplace(slot, base).ok()) {
    RemoveFile(base + kPathNote);
    return false;
  }
  platform::SyncDirectory(folder);
  platform::SyncFolderOf(slot);
  if (movedTo != nullptr) *movedTo = base;
  return true;
}
