#include "vcstore/mirror.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"
#include "platform/named_lock.h"
#include "support/disk_io.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"
#include "vcstore/history.h"
#include "vcstore/store.h"
#include "vcstore/version_commit.h"

std::string MirrorBase(const VcStore& store) {
  if (store.policy.cachewt) return std::string();
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return std::string();
  // Keys of roots outside the executable's folder are SafeFileKey of an
  // absolute path: one name that begins with "_" (for the leading "/").
  // A root inside whose rest is one such-looking name takes the outside
  // form too, so no two roots ever share a mirror.
  std::string key;
  if (!IsUnderRoot(root, ExeDirectory(), &key) || (key.find('/') == std::string::npos && HasPrefix(key, "_"))) {
    key = SafeFileKey(root);
  }
  return DataRoot() + "/.versioncontrol/" + key;
}

std::string MirrorPathFor(const VcStore& store, const std::string& relativePath) {
  return MirrorPathIn(MirrorBase(store), relativePath);
}

std::string ArchiveDirFor(const VcStore& store, const std::string& relativePath) {
  return ArchiveDirIn(MirrorBase(store), relativePath);
}

std::string MirrorPathIn(const std::string& mirrorBase, const std::string& relativePath) {
  if (mirrorBase.empty() || HasPrefix(BaseName(relativePath), "turnlog-")) return std::string();
  return JoinPath(mirrorBase, relativePath);
}

std::string ArchiveDirIn(const std::string& mirrorBase, const std::string& relativePath) {
  const std::string mirror = MirrorPathIn(mirrorBase, relativePath);
  if (mirror.empty()) return std::string();
  return JoinPath(ParentPath(mirror), ArchiveFolderName(BaseName(mirror)));
}

namespace {

constexpr std::string_view kArchiveFolderSuffix = ".oldversions";

}  // namespace

std::string ArchiveFolderName(const std::string& fileName) {
  std::string name;
  AppendArchiveFolderName(name, fileName);
  return name;
}

void AppendArchiveFolderName(std::string& out, std::string_view fileName) {
  out += '.';
  AppendMachineryStem(out, fileName);
  out += kArchiveFolderSuffix;
}

bool IsArchiveFolderName(std::string_view name) {
  return name.size() > kArchiveFolderSuffix.size() + 1 && name[0] == '.' &&
         name.substr(name.size() - kArchiveFolderSuffix.size()) == kArchiveFolderSuffix;
}

namespace {

constexpr std::size_t kLongestName = 255;
// The longest suffix a machinery name adds to its stem: "." in front and
// ".oldversions" behind, or ".xx" and ten digits.
constexpr std::size_t kLongestMachineryAddition = 13;

std::string Hex16(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string MachineryStem(const std::string& fileName) {
  if (fileName.size() + kLongestMachineryAddition <= kLongestName) return fileName;
  std::string stem;
  AppendMachineryStem(stem, fileName);
  return stem;
}

void AppendMachineryStem(std::string& out, std::string_view fileName) {
  if (fileName.size() + kLongestMachineryAddition <= kLongestName) {
    out += fileName;
    return;
  }
  std::size_t cut = 200;
  while (cut > 0 && (static_cast<unsigned char>(fileName[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  out += fileName.substr(0, cut);
  out += '~';
  out += Hex16(Fnv1a64(fileName));
}

std::string TombstonePathOf(const std::string& copyPath) {
  return JoinPath(ParentPath(copyPath), MachineryStem(BaseName(copyPath)) + TombstoneSuffix);
}

bool WriteCopyAtomically(const std::string& path, const std::string& bytes) {
  return platform::ReplaceFileAtomically(path, bytes).ok();
}

namespace {

// The number after "<fileName>.xx" read the way strtol reads it (leading
// blanks and a sign allowed, stops at the first non-digit, no digits is 0);
// 0 for anything that is not a positive 32-bit number.
std::int32_t ArchiveNumber(const std::string& suffix) {
  const long long n = std::strtoll(suffix.c_str(), nullptr, 10);
  return n > 0 && n <= INT32_MAX ? static_cast<std::int32_t>(n) : 0;
}

}  // namespace

std::vector<std::pair<std::int32_t, std::string>> ListArchivedVersions(const std::string& archiveDir,
                                                                      const std::string& fileName) {
  std::vector<std::pair<std::int32_t, std::string>> found;
  std::vector<platform::DirEntry> entries;
  if (!platform::ListDirectory(archiveDir, entries)) return found;
  const std::string prefix = MachineryStem(fileName) + ".xx";
  for (const platform::DirEntry& entry : entries) {
    // A leftover temporary file of an interrupted archive write is not a
    // version ("a.txt.xx3.tmp$" would otherwise read as number 3).
    if (!HasPrefix(entry.name, prefix) || HasSuffix(entry.name, ".tmp$")) continue;
    // Every numbered entry keeps its place in the chain, whatever it is:
    // the readers read only regular files (never through a link, never
    // waiting on a pipe) and report the others, so a stray entry never
    // shifts the versions after it.
    const std::int32_t n = ArchiveNumber(entry.name.substr(prefix.size()));
    if (n > 0) found.emplace_back(n, JoinPath(archiveDir, entry.name));
  }
  std::sort(found.begin(), found.end());
  return found;
}

const SharedBytes* FindVersionContent(const mrw::File& file, std::uint32_t version) {
  for (const VersionRecord& record : file.history) {
    if (record.version == version) return record.onDisk.empty() && !record.unreadable ? &record.bytes : nullptr;
  }
  return nullptr;
}

platform::FileLock LockMirror(const VcStore& store) { return LockMirrorAt(MirrorBase(store)); }

platform::FileLock LockMirrorAt(const std::string& mirrorBase) {
  const std::string folder = DataConfigDir() + "/.mirrorlocks";
  MakeDirectories(folder);
  return platform::FileLock::Acquire(folder + "/" + SafeFileKey(mirrorBase) + ".lock", platform::LockWait::Block);
}

namespace {

// Permission bits for a replaced file: those of the file it replaces, so an
// executable script stays executable; 0666 (minus the umask) for a new one.
unsigned ModeFor(const std::string& path) {
  const platform::FileStat st = platform::Stat(path);
  return st.kind == platform::FileKind::File ? st.permissions : 0666;
}

// A failed atomic replace as the step that failed: the rename itself means
// the temporary file could not be promoted over the target; any other call
// means it could not be written.
bool FailedBeforeRename(const platform::Status& status) { return std::string(status.call) != "rename"; }

}  // namespace

bool WriteWorkingFile(VcStore& store, const mrw::File& file) {
  const std::string root = store.GetDiskRoot();
  if (root.empty()) return false;
  const std::string working = JoinPath(root, file.name);
  if (const std::string refusal = WorkingSlotRefusal(store, file.name); !refusal.empty()) {
    store.lastError = refusal;
    return false;
  }
  const std::string folder = ParentPath(working);
  if (!folder.empty() && !MakeDirectoriesDurably(folder)) {
    store.lastError = "mkdirs failed: " + folder;
    return false;
  }
  const platform::Status written = platform::ReplaceFileAtomically(working, file.workingBytes, ModeFor(working));
  if (!written) {
    store.lastError = FailedBeforeRename(written) ? "temp write failed" : "promote failed";
    return false;
  }
  return true;
}

bool WriteVersionToDisk(VcStore& store, mrw::File& file, const std::string& verb) {
  return CommitVersion(store, file, true, verb);
}
