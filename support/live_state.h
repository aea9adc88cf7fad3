// Folders that hold the machine's live state instead of files: the system
// folders /proc, /sys, /dev and /run by name, and any folder on a pseudo
// file system (platform/file_system_kind.h) wherever it is mounted. Their
// entries are processes, devices and kernel switches: endless, blocking or
// changing by themselves, and their reads expose other processes'
// environments. Nothing is enrolled, watched, made a store root or scanned
// there. This is the one list; every such door asks here.
//
// tmpfs is a real file system (a user's /tmp may be one) and passes, except
// under /run and /dev, which are refused by name.
#pragma once

#include <string>
#include <vector>

// The system folder ("/proc", "/sys", "/dev" or "/run") that the path is or
// lies under, as written; "" for none. No link is resolved: for a walk that
// follows none.
std::string SystemFolderOfName(const std::string& path);
// The same of the path as written (made absolute, "." and ".." resolved as
// text) or, failing that, of its real name (links resolved).
std::string SystemFolderOf(const std::string& path);

// Why the path (a folder or a file) is the machine's live state, or nothing.
struct LiveState {
  std::string systemFolder;  // SystemFolderOf the path, or ""
  std::string pseudoType;    // the pseudo file system that holds what the path reaches, or ""

  bool live() const { return !systemFolder.empty() || !pseudoType.empty(); }
  // Where the path lies, for a refusal: the system folder, else
  // "a pseudo file system (<type>)"; "" when not live.
  std::string Where() const;
  // "lies in the system folder /proc: it holds the machine's live state, not
  // files to version", or "is on a pseudo file system (proc): …"; "" when
  // not live. Follows the path in a sentence ("ERROR: " + path + " " + Why()).
  std::string Why() const;
};

// The system folder rule, then the file system of what the path reaches
// (links followed); a path that cannot be reached is not live (its own
// refusal is "no such …").
LiveState LiveStateOf(const std::string& path);

// The folders below the root, relative to it ("/" between names), where a
// pseudo file system is mounted: a walk of the root's tree (a store's load
// and passes, its size) never enters them, so a tree that holds a mounted
// /proc (a chroot's, a container's) versions its files and not the
// machine's processes. Usually none; the mount table is read once a call.
std::vector<std::string> LiveFoldersBelow(const std::string& root);
