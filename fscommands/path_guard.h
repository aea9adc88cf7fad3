// Where a store path lands on disk. The stores join a store path below their
// root and write, read, move and delete there; a cloned tree can hold links
// (to folders or files outside the root, or inside it) and FIFOs, sockets or
// devices under any name. These checks run before a verb lets a store touch
// the disk, so no verb acts through a link and none opens a file that could
// block it; a create that fails takes back the folders it made.
#pragma once

#include <cstddef>
#include <string>

class VcStore;

// "" when the store may act on the path below its root: the joined path is
// not longer than the system can open, nothing on the way (folders or the
// path itself) is a symbolic link, and what the path names, if anything, is
// not a FIFO, socket or device (nor a link to one). Otherwise the verb's
// reply: "ERROR: invalid store path '…' (…)" for a link or a path too long,
// "ERROR: not a regular file: …" for a special file. A store without a disk root passes. Reads the
// disk without any lock; `path` must already be a safe relative path.
std::string DiskPathRefusal(const VcStore& store, const std::string& path);

// The folders that a write of the store path may create below the root.
// Made before the write; Undo after a failed one removes, deepest first,
// every folder on the way from the first one that was missing, as long as it
// is empty (what someone else put there meanwhile stays).
class FolderTrail {
 public:
  FolderTrail(std::string root, const std::string& path);
  void Undo() const;

 private:
  std::string root_;
  std::string folders_;     // the folder part of the path ("" for a name at the root)
  std::size_t existing_ = 0;  // how many of its components were there before
};
