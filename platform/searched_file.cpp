#include "platform/searched_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cores.h"
#include "platform/entry_kind.h"

namespace platform {

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Files from this size on are read in pieces by several threads at once:
// the copies out of the page cache and the faults of a fresh buffer's
// pages share the cores.
constexpr std::size_t kPiecesFrom = 16 * 1024 * 1024;
constexpr std::size_t kMostPieces = 8;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

// Reads [at, at + length) of the file into to; false when the file gave
// fewer bytes (it shrank) or failed.
bool ReadRange(int fd, char* to, std::size_t at, std::size_t length) {
  std::size_t filled = 0;
  while (filled < length) {
    const ssize_t got = ::pread(fd, to + filled, length - filled, static_cast<off_t>(at + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// The first `expected` bytes of the file into to, in pieces on several
// threads; false when a piece came short, and the caller reads on its own.
bool ReadInPieces(int fd, char* to, std::size_t expected) {
  const std::size_t pieces = std::min({UsableCores(), kMostPieces, expected / (kPiecesFrom / 4)});
  if (pieces < 2) return false;
  const std::size_t each = (expected + pieces - 1) / pieces;
  std::vector<char> whole(pieces, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < pieces; ++i) {
    const std::size_t at = i * each;
    const std::size_t length = std::min(each, expected - at);
    try {
      threads.emplace_back([&whole, fd, to, at, length, i] { whole[i] = ReadRange(fd, to + at, at, length); });
    } catch (const std::system_error&) {
      whole[i] = ReadRange(fd, to + at, at, length);  // no thread to spare: read it here
    }
  }
  whole[0] = ReadRange(fd, to, 0, std::min(each, expected));
  for (std::thread& thread : threads) thread.join();
  return std::all_of(whole.begin(), whole.end(), [](char done) { return done != 0; });
}

}  // namespace

SearchedFileReader::~SearchedFileReader() {
  if (folderFd_ >= 0) ::close(folderFd_);
}

int SearchedFileReader::FolderOf(const char* path, const char*& name) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path || slash[1] == 0) return -1;
  const std::string_view folder(path, static_cast<std::size_t>(slash - path));
  if (folder != folder_) {
    if (folderFd_ >= 0) ::close(folderFd_);
    folder_.assign(folder);
    folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  name = slash + 1;
  return folderFd_;
}

int SearchedFileReader::Open(const char* path, bool followLink) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLink ? 0 : O_NOFOLLOW);
  const char* name = nullptr;
  const int folder = FolderOf(path, name);
  return folder >= 0 ? ::openat(folder, name, flags) : ::open(path, flags);
}

FileStat SearchedFileReader::Stat(const char* path) {
  const char* name = nullptr;
  const int folder = FolderOf(path, name);
  struct stat info {};
  FileStat result;
  if ((folder >= 0 ? ::fstatat(folder, name, &info, 0) : ::stat(path, &info)) != 0) return result;
  result.kind = S_ISREG(info.st_mode) ? FileKind::File : S_ISDIR(info.st_mode) ? FileKind::Dir : FileKind::Other;
  result.size = static_cast<std::uint64_t>(info.st_size);
  result.mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return result;
}

FileStat SearchedFileReader::Lstat(const char* path) {
  const char* name = nullptr;
  const int folder = FolderOf(path, name);
  return folder >= 0 ? LstatAt(folder, name) : platform::Lstat(path);
}

void ReadBuffer::Grow(std::size_t size, std::size_t keep) {
  if (size <= capacity_) return;
  // Growing a filled buffer doubles it at least, so a read that goes on
  // piece by piece copies its bytes a few times only.
  if (keep > 0) size = std::max(size, 2 * capacity_);
  char* grown = nullptr;
  void* mapped = nullptr;
  std::size_t mappedSize = 0;
  if (size >= kHugePage) {
    // One huge page more than asked, so the buffer can start on a huge
    // page's border.
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    mappedSize = rounded + kHugePage;
    mapped = ::mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(mapped);
    grown = reinterpret_cast<char*>((at + kHugePage - 1) / kHugePage * kHugePage);
    ::madvise(grown, rounded, MADV_HUGEPAGE);  // a hint: without it, small pages
    size = rounded;
  } else {
    grown = new char[size];  // not cleared
  }
  if (keep > 0) std::memcpy(grown, data_, std::min(keep, capacity_));
  Free();
  data_ = grown;
  capacity_ = size;
  mapped_ = mapped;
  mappedSize_ = mappedSize;
}

void ReadBuffer::Free() {
  if (mapped_ != nullptr) {
    ::munmap(mapped_, mappedSize_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
  capacity_ = 0;
  mapped_ = nullptr;
  mappedSize_ = 0;
}

template <typename Grow>
SearchedRead SearchedFileReader::ReadGrowing(const char* path, std::uint64_t maxBytes, Grow grow,
                                             std::size_t& length, std::int64_t& mtimeNs, std::uint64_t& size,
                                             bool followLink) {
  Descriptor file{Open(path, followLink)};
  if (file.fd < 0) return errno == ENXIO ? SearchedRead::kNotRegular : SearchedRead::kFailed;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return SearchedRead::kFailed;
  if (!S_ISREG(info.st_mode)) return SearchedRead::kNotRegular;
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return SearchedRead::kTooLarge;
  const std::size_t expected = static_cast<std::size_t>(info.st_size);
  char* to = grow(expected, 0);
  std::size_t filled = 0;
  if (expected >= kPiecesFrom && ReadInPieces(file.fd, to, expected)) filled = expected;
  // From the start on one thread (also after a piece came short: the file
  // changed while read, and what one reader sees of it is the answer).
  while (filled < expected) {
    const ssize_t got = ::pread(file.fd, to + filled, expected - filled, static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      return SearchedRead::kFailed;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  // The size fstat gave is the snapshot read; only a file that reports no
  // size (as kernel pseudo-files do) is read on to its end, within the limit.
  if (expected == 0) {
    for (;;) {
      to = grow(filled + 4096, filled);
      const ssize_t got = ::read(file.fd, to + filled, 4096);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return SearchedRead::kFailed;
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
      if (filled > maxBytes) return SearchedRead::kTooLarge;
    }
  }
  length = filled;
  mtimeNs = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  size = static_cast<std::uint64_t>(info.st_size);
  return SearchedRead::kOk;
}

SearchedRead SearchedFileReader::Read(const char* path, std::uint64_t maxBytes, std::string& buffer,
                                      std::size_t& length, std::int64_t& mtimeNs, std::uint64_t& size,
                                      bool followLink) {
  auto grow = [&buffer](std::size_t bytes, std::size_t) {
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
  };
  return ReadGrowing(path, maxBytes, grow, length, mtimeNs, size, followLink);
}

SearchedRead SearchedFileReader::Read(const char* path, std::uint64_t maxBytes, ReadBuffer& buffer,
                                      std::size_t& length, std::int64_t& mtimeNs, std::uint64_t& size,
                                      bool followLink) {
  auto grow = [&buffer](std::size_t bytes, std::size_t keep) {
    buffer.Grow(bytes, keep);
    return buffer.data();
  };
  return ReadGrowing(path, maxBytes, grow, length, mtimeNs, size, followLink);
}

bool ListSearchedFolder(const char* path, bool followLink, std::string& names, std::vector<SearchedEntry>& out) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  DIR* folder = ::fdopendir(fd);  // owns fd from here on
  if (folder == nullptr) {
    ::close(fd);
    return false;
  }
  for (;;) {
    const struct dirent* entry = ::readdir(folder);
    if (entry == nullptr) break;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
    const FileKind kind = EntryKind(::dirfd(folder), name, entry->d_type);
    if (kind == FileKind::None) continue;  // gone since
    const std::size_t size = std::strlen(name);
    out.push_back(SearchedEntry{names.size(), static_cast<std::uint32_t>(size), kind});
    names.append(name, size + 1);
  }
  ::closedir(folder);
  return true;
}

}  // namespace platform
