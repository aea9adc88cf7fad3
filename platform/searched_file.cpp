#include "platform/searched_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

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

SearchedRead SearchedFileReader::Read(const char* path, std::uint64_t maxBytes, std::string& buffer,
                                      std::size_t& length, std::int64_t& mtimeNs, std::uint64_t& size,
                                      bool followLink) {
  Descriptor file{Open(path, followLink)};
  if (file.fd < 0) return errno == ENXIO ? SearchedRead::kNotRegular : SearchedRead::kFailed;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return SearchedRead::kFailed;
  if (!S_ISREG(info.st_mode)) return SearchedRead::kNotRegular;
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) return SearchedRead::kTooLarge;
  const std::size_t expected = static_cast<std::size_t>(info.st_size);
  if (buffer.size() < expected) buffer.resize(expected);
  std::size_t filled = 0;
  while (filled < expected) {
    const ssize_t got = ::read(file.fd, buffer.data() + filled, expected - filled);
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
      if (buffer.size() < filled + 4096) buffer.resize(filled + 4096);
      const ssize_t got = ::read(file.fd, buffer.data() + filled, 4096);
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
