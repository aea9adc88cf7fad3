// Reading the files of a search: only a regular file is ever read, as with
// ReadRegularFile (safe_open.h): the file is opened without blocking and
// checked on its descriptor, so a FIFO, a socket or a device found in a tree
// can neither block the reader nor be swapped in between a check and the
// read. On top of that a search needs a size limit (a file too large to hold
// is refused before a byte is read), the change time and size the cache
// keys on, and one buffer reused across many files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace platform {

enum class SearchedRead {
  kOk,
  kFailed,      // missing, no access, or a read error
  kNotRegular,  // a FIFO, socket, device or folder
  kTooLarge,    // larger than the caller's limit; nothing read
};

// A read buffer that grows without clearing its new bytes (a large file's
// pages are first touched by the reads that fill them, on several threads,
// not by clearing them on one). A large buffer is mapped on its own and asks
// for huge pages, so filling it takes a fault per 2 MiB instead of per 4 KiB.
// Bytes no read filled are undefined. Throws std::bad_alloc as new does.
class ReadBuffer {
 public:
  ReadBuffer() = default;
  ~ReadBuffer() { Free(); }
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  char* data() { return data_; }
  std::size_t capacity() const { return capacity_; }
  // Room for at least `size` bytes; the first `keep` bytes stay.
  void Grow(std::size_t size, std::size_t keep);

 private:
  void Free();

  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  void* mapped_ = nullptr;  // the mapping that holds data_, or null (new[])
  std::size_t mappedSize_ = 0;
};

// Reads the files of one search, one after another. Files of one folder
// usually follow each other, so the reader keeps the last folder open and
// opens a file by its name in it: the system walks the folder's path once
// per folder instead of once per file.
class SearchedFileReader {
 public:
  SearchedFileReader() = default;
  ~SearchedFileReader();
  SearchedFileReader(const SearchedFileReader&) = delete;
  SearchedFileReader& operator=(const SearchedFileReader&) = delete;

  // The whole regular file at the absolute path into buffer[0, length),
  // with its last-change time (ns since 1970) and size as seen on the open
  // descriptor. The buffer only ever grows (its bytes past length are left
  // as they are), so a reader of many files neither reallocates nor clears
  // it per file. Links are followed unless followLink is false (a link as
  // the last component is then kFailed, as open with O_NOFOLLOW).
  SearchedRead Read(const char* path, std::uint64_t maxBytes, std::string& buffer, std::size_t& length,
                    std::int64_t& mtimeNs, std::uint64_t& size, bool followLink = true);
  // The same into a buffer that is never cleared.
  SearchedRead Read(const char* path, std::uint64_t maxBytes, ReadBuffer& buffer, std::size_t& length,
                    std::int64_t& mtimeNs, std::uint64_t& size, bool followLink = true);
  // The kind, size and change time stat reports of the absolute path (links
  // followed), looked up in the kept folder like Read.
  FileStat Stat(const char* path);
  // The same without following a link as the last component (lstat): a
  // link is Link; kind, size, change times and inode.
  FileStat Lstat(const char* path);

 private:
  // A descriptor for the file: opened in the kept folder when the path lies
  // directly in one, else by its whole path.
  int Open(const char* path, bool followLink);
  // The kept folder's descriptor when the path lies directly in it (the
  // folder kept from now on), with the name below it; -1 otherwise.
  int FolderOf(const char* path, const char*& name);
  // Read with the buffer's growth given: grow(size, keep) makes room for
  // size bytes, keeping the first keep, and returns the buffer's start.
  template <typename Grow>
  SearchedRead ReadGrowing(const char* path, std::uint64_t maxBytes, Grow grow, std::size_t& length,
                           std::int64_t& mtimeNs, std::uint64_t& size, bool followLink);

  std::string folder_;  // the path of the kept folder ("" for none)
  int folderFd_ = -1;   // -1 when it could not be opened
};

// One entry of a folder listed for a search: its name is names[name,
// name + size), followed by a NUL.
struct SearchedEntry {
  std::size_t name = 0;
  std::uint32_t size = 0;
  FileKind kind = FileKind::None;  // as lstat sees it: a link is Link
};

// The entries of one folder ("." and ".." left out) appended to out in the
// order the system gives them, their names appended to names: a tree of
// many files is listed without an allocation per entry. Links are reported
// as links, never followed; the folder itself is opened through a link only
// with followLink. False when the folder cannot be opened.
bool ListSearchedFolder(const char* path, bool followLink, std::string& names, std::vector<SearchedEntry>& out);

}  // namespace platform
