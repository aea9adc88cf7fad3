// Files read or written a piece at a time, for data too large to hold whole:
// a regular file read in chunks without ever blocking on a FIFO or following
// a planted link, and a replacement streamed into a temporary file beside
// its target and put in place whole, or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/own_temp.h"
#include "platform/safe_open.h"

namespace platform {

// One regular file open for reading. Move-only; closed when it dies. Used
// by one thread at a time.
class RegularFileReader {
 public:
  RegularFileReader() = default;
  ~RegularFileReader();
  RegularFileReader(RegularFileReader&& other) noexcept;
  RegularFileReader& operator=(RegularFileReader&& other) noexcept;
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // Opens the path without waiting (O_NONBLOCK: a FIFO never blocks the
  // caller) and keeps it only when fstat finds a regular file. With
  // followLinks false, a symbolic link as the last component is refused
  // (Link). Asks the kernel for sequential read-ahead.
  RegularRead Open(const std::string& path, bool followLinks);

  // Up to size bytes from the current position: the count read, 0 at the
  // end of the file, -1 on a read error (errno in Error()).
  long Read(char* buffer, std::size_t size);
  // Read at the offset (pread): the position is left where it was.
  long ReadAt(std::uint64_t offset, char* buffer, std::size_t size);
  // The file's size as the open's fstat saw it.
  std::uint64_t Size() const { return size_; }
  int Error() const { return error_; }

 private:
  void Close();
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t size_ = 0;
};

// A new content for `target`, written in pieces to a temp file of the
// writer's own beside it (own_temp.h) and moved over the target only by
// Commit, so readers and a crash see the old content or the whole new one.
// Two writers of one target each write their own temp; the last Commit
// wins. Move-only; one thread uses it at a time. An object that dies
// without a Commit removes its temp file.
class StreamedReplacement {
 public:
  StreamedReplacement() = default;
  ~StreamedReplacement();
  StreamedReplacement(StreamedReplacement&& other) noexcept;
  StreamedReplacement& operator=(StreamedReplacement&& other) noexcept;
  StreamedReplacement(const StreamedReplacement&) = delete;
  StreamedReplacement& operator=(const StreamedReplacement&) = delete;

  // Makes the temp file (mode minus the umask) in the target's folder,
  // which below the guarded root is reached without following a link. On
  // failure the result holds nothing and status says why.
  static StreamedReplacement Begin(const std::string& target, unsigned mode, Status& status);

  bool Held() const { return temp_.Held(); }

  // Appends every byte; a failure leaves the object to Abandon.
  Status Write(const char* data, std::size_t size);

  // fsync and close of the temp file (their failures count: a write error
  // may only show there), rename over the target, fsync of the folder. On
  // a failure before the rename the temp file is removed and the target is
  // as it was. The object holds nothing after.
  Status Commit();

  // Removes the temp file and lets go. Holding nothing, does nothing.
  void Abandon();

 private:
  // Writes hand each stretch of this many bytes to the disk as it fills.
  static constexpr std::uint64_t kWritebackStretch = 1024 * 1024;
  int folder_ = -1;
  std::string target_;
  OwnTemp temp_;
  std::uint64_t written_ = 0;  // bytes written
  std::uint64_t flushed_ = 0;  // of which handed to the disk
};

}  // namespace platform
