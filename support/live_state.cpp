#include "support/live_state.h"

#include "platform/file_system_kind.h"
#include "platform/files.h"
#include "support/paths.h"

namespace {

constexpr const char* kSystemFolders[] = {"/proc", "/sys", "/dev", "/run"};
constexpr const char* kNotFiles = ": it holds the machine's live state, not files to version";

}  // namespace

std::string SystemFolderOfName(const std::string& path) {
  for (const char* folder : kSystemFolders) {
    const std::string prefix = folder;
    if (path.compare(0, prefix.size(), prefix) == 0 && (path.size() == prefix.size() || path[prefix.size()] == '/'))
      return prefix;
  }
  return std::string();
}

std::string SystemFolderOf(const std::string& path) {
  std::string found = SystemFolderOfName(FullPathName(path));
  if (!found.empty()) return found;
  if (const auto real = platform::RealPath(path)) found = SystemFolderOfName(*real);
  return found;
}

std::string LiveState::Where() const {
  if (!systemFolder.empty()) return systemFolder;
  if (!pseudoType.empty()) return "a pseudo file system (" + pseudoType + ")";
  return std::string();
}

std::string LiveState::Why() const {
  if (!systemFolder.empty()) return "lies in the system folder " + systemFolder + kNotFiles;
  if (!pseudoType.empty()) return "is on a pseudo file system (" + pseudoType + ")" + kNotFiles;
  return std::string();
}

LiveState LiveStateOf(const std::string& path) {
  LiveState state;
  state.systemFolder = SystemFolderOf(path);
  if (!state.systemFolder.empty()) return state;
  const platform::FileSystem fs = platform::FileSystemOf(path);
  if (fs.pseudo) state.pseudoType = fs.type;
  return state;
}

LiveEntries::LiveEntries(const std::string& root) {
  for (platform::PseudoMount& mount : platform::PseudoMountsBelow(root)) {
    types_.insert_or_assign(std::move(mount.path), std::move(mount.type));
  }
}

std::string_view LiveEntries::TypeAt(std::string_view rel) const {
  if (types_.empty()) return {};
  const auto found = types_.find(rel);
  return found == types_.end() ? std::string_view() : std::string_view(found->second);
}

bool LiveEntries::Covers(std::string_view rel) const {
  if (types_.empty()) return false;
  // The path itself, then each folder above it.
  for (std::size_t end = rel.size(); end != 0 && end != std::string_view::npos; end = rel.rfind('/', end - 1)) {
    if (types_.find(rel.substr(0, end)) != types_.end()) return true;
  }
  return false;
}

std::string LiveEntryNote(std::string_view shown, std::string_view type) {
  return std::string(shown) + ": a pseudo file system (" + std::string(type) + ") is mounted there";
}
