// A large file's bytes held in memory by mapping it privately rather than
// reading it into a buffer: nothing is copied or cleared to hold them, and
// pages only read are the file cache's own, which can be let go behind a
// pass over them and are read again from the cache when next touched.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/mapped_tears.h"

namespace platform {

// The whole of a regular file mapped copy-on-write (writes here never
// reach the file), with room after it for the bytes to grow into in place
// (half the file's size, at least `leastSpare` bytes; it takes memory
// only once written): a region of `capacity()` bytes whose first
// `fileBytes()` are the file's. Moved, not copied; unmapped by its
// destructor.
//
// Pages of the file that were never written here are "clean": Release
// drops them from this process's memory and the next touch maps them from
// the file cache again, so they read as the file holds them then. The file
// is the caller's to keep as it was: this folder only ever replaces such a
// file by renaming a new one over it, which leaves the mapped one whole;
// a file cut short in place by another program fails the touch of a page
// past its new end, which reads as zeros and makes the map torn (the
// caller checks the file before reading, and Torn after).
class PrivateFileMap {
 public:
  PrivateFileMap() = default;
  ~PrivateFileMap();
  PrivateFileMap(PrivateFileMap&& other) noexcept;
  PrivateFileMap& operator=(PrivateFileMap&& other) noexcept;
  PrivateFileMap(const PrivateFileMap&) = delete;
  PrivateFileMap& operator=(const PrivateFileMap&) = delete;

  // Maps the file at path (following links, as a read would). What the
  // file gained past the size seen at the open is read in too, as written
  // bytes. A file the system cannot map is read into the region instead
  // (every page then written, none released). Fails on anything but a
  // regular file; `out` is left untouched on any failure.
  static Status Map(const std::string& path, std::uint64_t leastSpare, PrivateFileMap& out);

  char* data() { return start_; }
  const char* data() const { return start_; }
  // The file's bytes at the start of the region.
  std::uint64_t fileBytes() const { return fileBytes_; }
  std::uint64_t capacity() const { return capacity_; }

  // Copies the bytes to `at` (within the capacity); the pages they touch
  // are no longer clean.
  void Write(std::uint64_t at, const char* bytes, std::uint64_t size);
  // Lets go of the clean pages wholly before `end` that have not been let
  // go by an earlier call (it releases from where the last one ended).
  void ReleaseBefore(std::uint64_t end);

  // Whether a page of the file was found gone since the mapping (the file
  // was cut short in place): some bytes read as zeros, not as the file's.
  bool Torn() const { return guard_.Torn(); }

 private:
  void Unmap();

  char* start_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::uint64_t fileBytes_ = 0;
  // Pages before this offset (a page bound) were never written.
  std::uint64_t cleanEnd_ = 0;
  // Pages before this offset were let go once.
  std::uint64_t releasedTo_ = 0;
  // The file's pages, guarded against a cut in place.
  TearGuard guard_;
};

}  // namespace platform
