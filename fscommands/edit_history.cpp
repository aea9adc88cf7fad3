#include "fscommands/edit_history.h"

#include <cstdio>

#include "fscommands/file_watch.h"
#include "interpreter/console.h"
#include "platform/safe_open.h"
#include "support/caller_context.h"
#include "support/disk_io.h"
#include "support/live_state.h"
#include "support/paths.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

std::string AbsoluteFromCaller(const std::string& path) {
  if (path.empty() || IsAbsolutePath(path)) return FullPathName(path);
  std::string base = CallerContext::Cwd();
  if (base.empty()) base = CurrentDirOrExeDir();
  return FullPathName(JoinPath(base, path));
}

}  // namespace

void TrackEditHistory(Console& console, const std::string& path) {
  if (console.editHistoryRoots.empty() || path.empty()) return;
  const std::string abs = AbsoluteFromCaller(path);
  if (abs.empty()) return;
  for (const std::string& root : console.editHistoryRoots) {
    if (IsUnderRoot(abs, root)) {
      ArchivePreEdit(root, abs);
      return;
    }
  }
}

bool ArchivePreEdit(const std::string& root, const std::string& absolutePath) {
  std::string rel;
  if (!IsUnderRoot(absolutePath, root, &rel)) return false;
  // Never the machine's live state (a pseudo file system mounted on the
  // file or above it): its bytes are no file's history.
  if (LiveStateOf(absolutePath).live()) return false;
  std::string bytes;
  // Only a regular file is read: a FIFO or device must not block the edit.
  if (platform::ReadRegularFile(absolutePath, bytes) != platform::RegularRead::Ok) return false;
  const std::string mirror = JoinPath(DataRoot() + "/.versioncontrol/" + SafeFileKey(root), rel);
  const std::string mirrorDir = ParentPath(mirror);
  if (!mirrorDir.empty() && !MakeDirectories(mirrorDir)) {
    std::fprintf(stderr,
                 "warning: TrackEditHistory could not create mirror dir '%s' \xe2\x80\x94 pre-edit bytes NOT "
                 "archived\n",
                 mirrorDir.c_str());
    return false;
  }
  const std::string name = BaseName(mirror);
  const std::string archiveDir =
      (HasSuffix(mirrorDir, "/") ? mirrorDir : mirrorDir + "/") + "." + name + ".oldversions";
  if (!MakeDirectories(archiveDir) || !IsDirectory(archiveDir)) {
    std::fprintf(stderr,
                 "warning: TrackEditHistory could not create archive dir '%s' \xe2\x80\x94 pre-edit bytes NOT "
                 "archived\n",
                 archiveDir.c_str());
    return false;
  }
  if (!WriteNextArchiveVersion(mirror, bytes)) {
    std::fprintf(stderr, "warning: TrackEditHistory archive write failed for '%s' \xe2\x80\x94 pre-edit version NOT saved\n",
                 absolutePath.c_str());
    return false;
  }
  if (!WriteFileAtomic(mirror, bytes)) {
    std::fprintf(stderr, "warning: TrackEditHistory mirror-canonical write failed for '%s'\n", mirror.c_str());
    return false;
  }
  return true;
}
