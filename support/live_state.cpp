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

std::vector<std::string> LiveFoldersBelow(const std::string& root) {
  std::vector<std::string> folders;
  const std::optional<std::string> real = platform::RealPath(root);
  if (!real) return folders;
  const std::string prefix = *real == "/" ? *real : *real + "/";
  for (const std::string& mountPoint : platform::PseudoMountsBelow(root)) {
    if (mountPoint.compare(0, prefix.size(), prefix) == 0) folders.push_back(mountPoint.substr(prefix.size()));
  }
  return folders;
}
