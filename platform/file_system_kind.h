// Which file system holds a path, as the kernel tells it, and whether that
// is a pseudo file system: one whose "files" are the kernel's live state
// (processes, devices, control groups, tracing …), not bytes anyone stored.
// Such a tree is endless or changes by itself, and its reads can expose the
// machine's secrets (environments of processes) or block; nothing that keeps
// history or walks files may take it for a folder of files.
//
// The type name comes from the mount table (/proc/self/mountinfo): the
// mount that holds the path, found by the mount id statx gives, else by
// the longest mount point above the path's real name. statfs's magic number
// is a second test, for where the table cannot be read; it cannot tell
// devtmpfs from tmpfs (both report tmpfs's magic), which is why the name
// comes first. No state is kept; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct FileSystem {
  // False when neither the mount table nor statfs could say anything of the
  // path (it does not exist, or cannot be reached).
  bool known = false;
  // The mount table's type name ("ext4", "tmpfs", "proc", "devtmpfs",
  // "cgroup2" …), else the name of a pseudo file system's magic number,
  // else "".
  std::string type;
  std::uint64_t magic = 0;  // statfs f_type; 0 when statfs failed
  bool pseudo = false;      // the type name or the magic is one of PseudoFileSystemTypes
};

// What holds the path; links are followed (the file system of what the
// path reaches).
FileSystem FileSystemOf(const std::string& path);

// A mount of a pseudo file system below a folder: where (relative to the
// folder, "/" between names) and its type name.
struct PseudoMount {
  std::string path;
  std::string type;
};

// The mount points of pseudo file systems that lie strictly below the
// folder's real name (links resolved): folders, and files a single file
// was bound onto (/proc/<pid>/environ bound at a file of a project), for a
// walk of the folder's tree that must neither enter nor read them; none
// when the folder or the mount table cannot be read. Reads the table once.
std::vector<PseudoMount> PseudoMountsBelow(const std::string& folder);

// Whether a mount table's type name, or a statfs magic number, is one of a
// pseudo file system: procfs, sysfs, devtmpfs, devpts, cgroup, cgroup2,
// debugfs, tracefs, securityfs, bpf, pstore, configfs, fusectl, mqueue,
// hugetlbfs, binfmt_misc, efivarfs, autofs, nsfs, rpc_pipefs, selinuxfs.
// tmpfs is not one: it holds files people put there.
bool IsPseudoFileSystemType(const std::string& type);
bool IsPseudoFileSystemMagic(std::uint64_t magic);

// The mount of one line of /proc/<pid>/mountinfo: its id, its mount point
// (octal escapes such as "\040" decoded) and its type name. False for a line
// that is not one.
struct MountLine {
  std::uint64_t id = 0;
  std::string mountPoint;
  std::string type;
};
bool ParseMountInfoLine(const std::string& line, MountLine& mount);

}  // namespace platform
