#include "platform/entry_kind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

FileKind EntryKind(int folder, const char* name, unsigned char type) {
  switch (type) {
    case DT_REG: return FileKind::File;
    case DT_DIR: return FileKind::Dir;
    case DT_LNK: return FileKind::Link;
    case DT_UNKNOWN: break;
    default: return FileKind::Other;
  }
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FileKind::None;
  if (S_ISREG(st.st_mode)) return FileKind::File;
  if (S_ISDIR(st.st_mode)) return FileKind::Dir;
  if (S_ISLNK(st.st_mode)) return FileKind::Link;
  return FileKind::Other;
}

}  // namespace platform
