#include "platform/file_system_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

// The pseudo file systems: the mount table's name and statfs's magic
// (linux/magic.h and the kernel sources for those it lacks). devtmpfs has no
// magic of its own: it reports tmpfs's, which is no pseudo file system.
struct PseudoType {
  const char* name;
  std::uint64_t magic;  // 0: none of its own
};
constexpr PseudoType kPseudoTypes[] = {
    {"proc", 0x9fa0},           {"sysfs", 0x62656572},   {"devtmpfs", 0},           {"devpts", 0x1cd1},
    {"cgroup", 0x27e0eb},       {"cgroup2", 0x63677270}, {"debugfs", 0x64626720},   {"tracefs", 0x74726163},
    {"securityfs", 0x73636673}, {"bpf", 0xcafe4a11},     {"pstore", 0x6165676c},    {"configfs", 0x62656570},
    {"fusectl", 0x65735543},    {"mqueue", 0x19800202},  {"hugetlbfs", 0x958458f6}, {"binfmt_misc", 0x42494e4d},
    {"efivarfs", 0xde5e81e4},   {"autofs", 0x0187},      {"nsfs", 0x6e736673},      {"rpc_pipefs", 0x67596969},
    {"selinuxfs", 0xf97cff8c},
};

// The fields of a mountinfo line, split at single blanks.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at <= line.size()) {
    std::size_t blank = line.find(' ', at);
    if (blank == std::string::npos) blank = line.size();
    fields.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  return fields;
}

// The kernel writes blank, tab, line feed and backslash of a mount point as
// "\ooo" (three octal digits).
std::string DecodeOctal(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The whole text of a file of /proc (whose size reads as 0): read to its end.
bool ReadProcText(const char* path, std::string& out) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  char buffer[16384];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

// Whether the mount point is the path or a folder above it.
bool Holds(const std::string& mountPoint, const std::string& path) {
  if (mountPoint == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

// This process's mount table, in the kernel's order; empty when it cannot
// be read.
std::vector<MountLine> MountTable() {
  std::vector<MountLine> mounts;
  std::string table;
  if (!ReadProcText("/proc/self/mountinfo", table)) return mounts;
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string::npos) end = table.size();
    MountLine mount;
    if (ParseMountInfoLine(table.substr(at, end - at), mount)) mounts.push_back(std::move(mount));
    at = end + 1;
  }
  return mounts;
}

std::string RealName(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string real = resolved;
  std::free(resolved);
  return real;
}

// The type of the mount that holds the path: the line of the mount id when
// statx gave one, else the longest mount point above the real name (of equal
// ones the later line, mounted over the earlier). "" when none is found.
std::string MountTypeOf(const std::string& path) {
  const std::vector<MountLine> mounts = MountTable();
  struct statx sx {};
  const bool haveId = ::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0;
  const std::string real = haveId ? std::string() : RealName(path);
  if (!haveId && real.empty()) return std::string();
  std::string type;
  std::size_t longest = 0;
  for (const MountLine& mount : mounts) {
    if (haveId) {
      if (mount.id == sx.stx_mnt_id) return mount.type;
    } else if (Holds(mount.mountPoint, real) && mount.mountPoint.size() >= longest) {
      longest = mount.mountPoint.size();
      type = mount.type;
    }
  }
  return type;
}

const char* PseudoNameOfMagic(std::uint64_t magic) {
  for (const PseudoType& row : kPseudoTypes) {
    if (row.magic != 0 && row.magic == magic) return row.name;
  }
  return nullptr;
}

}  // namespace

bool ParseMountInfoLine(const std::string& line, MountLine& mount) {
  // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": id,
  // parent, device, root, mount point, options, optional fields up to "-",
  // then the type.
  const std::vector<std::string> fields = Fields(line);
  if (fields.size() < 7 || fields[0].empty() || fields[0].find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  std::size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (dash + 1 >= fields.size() || fields[dash + 1].empty()) return false;
  mount.id = std::strtoull(fields[0].c_str(), nullptr, 10);
  mount.mountPoint = DecodeOctal(fields[4]);
  mount.type = fields[dash + 1];
  return true;
}

bool IsPseudoFileSystemType(const std::string& type) {
  for (const PseudoType& row : kPseudoTypes) {
    if (type == row.name) return true;
  }
  return false;
}

bool IsPseudoFileSystemMagic(std::uint64_t magic) { return PseudoNameOfMagic(magic) != nullptr; }

std::vector<PseudoMount> PseudoMountsBelow(const std::string& folder) {
  std::vector<PseudoMount> below;
  const std::string real = RealName(folder);
  if (real.empty()) return below;
  const std::size_t prefix = real == "/" ? 1 : real.size() + 1;
  for (MountLine& mount : MountTable()) {
    if (mount.mountPoint != real && Holds(real, mount.mountPoint) && IsPseudoFileSystemType(mount.type)) {
      below.push_back({mount.mountPoint.substr(prefix), std::move(mount.type)});
    }
  }
  return below;
}

FileSystem FileSystemOf(const std::string& path) {
  FileSystem fs;
  struct statfs info {};
  if (::statfs(path.c_str(), &info) == 0) {
    // f_type is signed on some systems: a magic with its top bit set would
    // come back negative.
    fs.magic = static_cast<std::uint32_t>(info.f_type);
    fs.known = true;
  }
  fs.type = MountTypeOf(path);
  if (!fs.type.empty()) fs.known = true;
  const char* magicName = PseudoNameOfMagic(fs.magic);
  if (fs.type.empty() && magicName != nullptr) fs.type = magicName;
  fs.pseudo = IsPseudoFileSystemType(fs.type) || magicName != nullptr;
  return fs;
}

}  // namespace platform
