// Files and folders that hold the machine's live state instead of files:
// the system folders /proc, /sys, /dev and /run by name, and any file or
// folder on a pseudo file system (platform/file_system_kind.h) wherever it
// is mounted, a single file bound from /proc included. Their entries are
// processes, devices and kernel switches: endless, blocking or changing by
// themselves, and their reads expose other processes' environments.
// Nothing there is enrolled, watched, made a store root, walked, versioned,
// served or scanned. This is the one rule; every such door asks here: a
// path on its own asks LiveStateOf, a walk asks LiveEntries of each entry
// it meets, and both say the same of any entry.
//
// tmpfs is a real file system (a user's /tmp may be one) and passes, except
// under /run and /dev, which are refused by name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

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

// The entries below a root, files and folders alike, on which a pseudo
// file system is mounted: a chroot's /proc, a folder bound from /sys, a
// file bound from /proc/<pid>/environ. Each is the machine's live state
// wherever it is mounted, so no walk of the root's tree (a store's load,
// its passes and size, a grep, a scan) reads, enters, versions or serves
// it, and a door that reports what it did says it skipped it. Made from one
// read of the mount table for one walk (or one look at named paths): the
// walk asks it of every entry it meets without a system call per entry,
// and a mount made after the read is met by the next walk. Usually empty.
// Constant after construction; any thread may ask it.
class LiveEntries {
 public:
  LiveEntries() = default;  // none
  explicit LiveEntries(const std::string& root);

  bool empty() const { return types_.empty(); }
  // The type of the pseudo file system mounted at `rel` (relative to the
  // root, "/" between names), or "" when none is mounted there.
  std::string_view TypeAt(std::string_view rel) const;
  // Whether `rel` is such an entry or lies below one: what stands there is
  // hidden by the mount, neither gone nor changed.
  bool Covers(std::string_view rel) const;

 private:
  std::map<std::string, std::string, std::less<>> types_;  // relative path -> type
};

// What a door says of an entry it skipped, after "skipped ": "<shown>: a
// pseudo file system (<type>) is mounted there".
std::string LiveEntryNote(std::string_view shown, std::string_view type);
