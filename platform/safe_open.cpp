#include "platform/safe_open.h"

#include "platform/retrying_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

namespace platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    const std::size_t end = slash == std::string::npos ? relative.size() : slash;
    if (end > start) parts.push_back(relative.substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

RootedKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return RootedKind::File;
  if (S_ISDIR(mode)) return RootedKind::Dir;
  if (S_ISLNK(mode)) return RootedKind::Link;
  return RootedKind::Special;
}

// The folder `name` inside the open folder, never through a link: -1 with
// what stands there instead (a link, nothing, something else). The open
// comes first (one call for the common case, a folder); only a refused
// open asks what stood in its way.
int OpenFolderBelow(int parent, const std::string& name, RootedKind& stopped) {
  const int fd = OpenAtRetrying(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0) return fd;
  const int error = errno;
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    stopped = errno == ENOENT ? RootedKind::Missing : RootedKind::BadFolder;
  } else if (S_ISLNK(st.st_mode)) {
    stopped = RootedKind::Link;
  } else if (S_ISDIR(st.st_mode)) {
    // A folder now: swapped in since the open, or one that cannot be opened.
    stopped = error == ELOOP || error == ENOTDIR ? RootedKind::Link : RootedKind::BadFolder;
  } else {
    stopped = RootedKind::BadFolder;
  }
  return -1;
}

// Opens every folder on the way to the last component, never through a
// link. On success `folder` holds the last folder and `leaf` the last
// component's name; otherwise the kind that stopped the walk.
bool WalkToParent(const std::string& root, const std::string& relative, Fd& folder, std::string& leaf,
                  RootedKind& stopped) {
  const std::vector<std::string> parts = Components(relative);
  if (parts.empty()) {
    stopped = RootedKind::BadFolder;
    return false;
  }
  folder = Fd(OpenAtRetrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
  if (!folder.valid()) {
    stopped = errno == ENOENT ? RootedKind::Missing : RootedKind::BadFolder;
    return false;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(OpenFolderBelow(folder.get(), parts[i], stopped));
    if (!next.valid()) return false;
    folder = std::move(next);
  }
  leaf = parts.back();
  return true;
}

// Reads the opened regular file whole into the room `grow` gives
// (grow(size, kept): room for `size` bytes holding the first `kept` bytes
// read so far), sized by fstat and grown when the file grew, so the bytes
// are copied once, from the kernel. Never more than atMost + 1 bytes are
// held. `length` is how many were read; what the room holds on failure is
// unspecified. A file that holds the size its status gave, read in one
// read that came short of the room, is read whole: the read stopped at its
// end, and no second read is made to see it.
template <typename Grow>
RegularRead ReadOpenedWith(int fd, std::uint64_t atMost, FileStat* opened, std::size_t& length, Grow&& grow) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return RegularRead::Failed;
  if (!S_ISREG(st.st_mode)) return RegularRead::NotRegular;
  if (opened != nullptr) *opened = StatusOf(st);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size > atMost) return RegularRead::TooLarge;
  // One byte more than the size: a read that fills it shows the file grew.
  const std::uint64_t bound = atMost == UINT64_MAX ? UINT64_MAX : atMost + 1;
  std::size_t room = static_cast<std::size_t>(size + 1);
  char* bytes = grow(room, 0);
  length = 0;
  for (;;) {
    if (length == room) {
      if (length >= bound) return RegularRead::TooLarge;
      // Grown while read: doubled (at least 64 KiB more), so a file that
      // keeps growing costs a few copies rather than one per eighth; never
      // past the bound.
      const std::uint64_t grown = std::max<std::uint64_t>(2 * static_cast<std::uint64_t>(length), length + 64 * 1024);
      room = static_cast<std::size_t>(std::min<std::uint64_t>(grown, bound));
      bytes = grow(room, length);
    }
    const ssize_t n = ::read(fd, bytes + length, room - length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return RegularRead::Failed;
    }
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
    // A file that shows no size (the kernel's) or grew or shrank while read
    // is read on until a read finds nothing.
    if (size != 0 && length == size && length < room) break;
  }
  return RegularRead::Ok;
}

// ReadOpenedWith into a text whose room is reused; a text left well above
// its length gives the rest back only where the caller asks (ReadOpened).
RegularRead ReadOpenedInto(int fd, std::string& bytes, std::uint64_t atMost, FileStat* opened) {
  std::size_t length = 0;
  const RegularRead read = ReadOpenedWith(fd, atMost, opened, length, [&bytes](std::size_t size, std::size_t) {
    bytes.resize(size);
    return bytes.data();
  });
  if (read == RegularRead::Ok) bytes.resize(length);
  return read;
}

RegularRead ReadOpened(int fd, std::string& out, std::uint64_t atMost = UINT64_MAX) {
  std::string bytes;
  const RegularRead read = ReadOpenedInto(fd, bytes, atMost, nullptr);
  if (read != RegularRead::Ok) return read;
  // The slack a growth left is given back.
  if (bytes.capacity() - bytes.size() > bytes.size() / 8 + 4096) bytes.shrink_to_fit();
  out = std::move(bytes);
  return RegularRead::Ok;
}

RegularRead FromOpenError(int error) {
  switch (error) {
    case ENOENT:
      return RegularRead::Missing;
    case ELOOP:
      return RegularRead::Link;
    case ENXIO:  // a socket, or a device without its driver
    case EISDIR:
      return RegularRead::NotRegular;
    default:
      return RegularRead::Failed;
  }
}

// What a read answers for a file whose folders' walk stopped.
RegularRead FromWalkStop(RootedKind stopped) {
  if (stopped == RootedKind::Missing) return RegularRead::Missing;
  return stopped == RootedKind::Link ? RegularRead::Link : RegularRead::Failed;
}

}  // namespace

RootedKind InspectUnderRoot(const std::string& root, const std::string& relative) {
  Fd folder;
  std::string leaf;
  RootedKind stopped = RootedKind::Missing;
  if (!WalkToParent(root, relative, folder, leaf, stopped)) return stopped;
  struct stat st;
  if (::fstatat(folder.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? RootedKind::Missing : RootedKind::BadFolder;
  }
  const RootedKind kind = KindOfMode(st.st_mode);
  return kind == RootedKind::Link ? RootedKind::LeafLink : kind;
}

RegularRead ReadRegularUnder(const std::string& root, const std::string& relative, std::string& out,
                             std::uint64_t atMost) {
  Fd folder;
  std::string leaf;
  RootedKind stopped = RootedKind::Missing;
  if (!WalkToParent(root, relative, folder, leaf, stopped)) return FromWalkStop(stopped);
  Fd file(OpenAtRetrying(folder.get(), leaf.c_str(), kReadLeafFlags));
  if (!file.valid()) return FromOpenError(errno);
  return ReadOpened(file.get(), out, atMost);
}

RegularReaderUnder::RegularReaderUnder(std::string root) : root_(std::move(root)) {}

RegularReaderUnder::~RegularReaderUnder() {
  for (const int fd : opened_) ::close(fd);
}

void RegularReaderUnder::Descend(std::string_view folder, std::vector<int>* left) {
  const std::vector<std::string> parts = Components(std::string(folder));
  // The folders of the kept walk that lead to the new one stay open.
  std::size_t shared = 0;
  if (kept_ && !opened_.empty()) {
    const std::vector<std::string> before = Components(folder_);
    while (shared < parts.size() && shared < before.size() && shared + 1 < opened_.size() &&
           parts[shared] == before[shared]) {
      ++shared;
    }
  }
  while (opened_.size() > shared + 1) {
    if (left != nullptr) {
      left->push_back(opened_.back());
    } else {
      ::close(opened_.back());
    }
    opened_.pop_back();
  }
  folder_.assign(folder);
  kept_ = true;
  folderFd_ = -1;
  if (opened_.empty()) {
    const int root = OpenAtRetrying(AT_FDCWD, root_.c_str(), O_PATH | O_DIRECTORY);
    if (root < 0) {
      walkStopped_ = errno == ENOENT ? RootedKind::Missing : RootedKind::BadFolder;
      return;
    }
    opened_.push_back(root);
  }
  for (std::size_t i = opened_.size() - 1; i < parts.size(); ++i) {
    const int next = OpenFolderBelow(opened_.back(), parts[i], walkStopped_);
    if (next < 0) return;
    opened_.push_back(next);
  }
  folderFd_ = opened_.back();
}

RegularRead RegularReaderUnder::WalkRefusal() const { return FromWalkStop(walkStopped_); }

int RegularReaderUnder::HoldFolder(std::string_view folder, RegularRead& refused, std::vector<int>& left) {
  if (!kept_ || folder != folder_) Descend(folder, &left);
  if (folderFd_ < 0) refused = WalkRefusal();
  return folderFd_;
}

RegularRead RegularReaderUnder::OpenLeaf(const std::string& relative, int& fd) {
  const std::size_t slash = relative.rfind('/');
  const std::string_view folder =
      slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
  // The leaf is the end of the path: no copy needed for the open.
  const char* leaf = relative.c_str() + (slash == std::string::npos ? 0 : slash + 1);
  if (*leaf == '\0') return RegularRead::Failed;
  if (!kept_ || folder != folder_) Descend(folder);
  if (folderFd_ < 0) return WalkRefusal();
  fd = OpenAtRetrying(folderFd_, leaf, kReadLeafFlags);
  return fd >= 0 ? RegularRead::Ok : FromOpenError(errno);
}

RegularRead RegularReaderUnder::Read(const std::string& relative, std::string& buffer, FileStat* opened) {
  int fd = -1;
  const RegularRead open = OpenLeaf(relative, fd);
  if (open != RegularRead::Ok) return open;
  Fd file(fd);
  return ReadOpenedInto(file.get(), buffer, UINT64_MAX, opened);
}

RegularRead RegularReaderUnder::Read(const std::string& relative, ReadRoom& room, std::size_t& length,
                                     FileStat* opened) {
  length = 0;
  int fd = -1;
  const RegularRead open = OpenLeaf(relative, fd);
  if (open != RegularRead::Ok) return open;
  Fd file(fd);
  return ReadOpenedFile(file.get(), room, length, opened);
}

RegularRead ReadOpenedFile(int fd, ReadRoom& room, std::size_t& length, FileStat* opened) {
  length = 0;
  return ReadOpenedWith(fd, UINT64_MAX, opened, length,
                        [&room](std::size_t size, std::size_t kept) { return room.Room(size, kept); });
}

RegularRead ReadRegularFile(const std::string& path, std::string& out) {
  Fd file(OpenAtRetrying(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!file.valid()) return FromOpenError(errno);
  return ReadOpened(file.get(), out);
}

RootedKind KindFollowing(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return RootedKind::Missing;
  return KindOfMode(st.st_mode);
}

std::size_t CountExistingFolders(const std::string& root, const std::string& relative) {
  const std::vector<std::string> parts = Components(relative);
  Fd folder(OpenAtRetrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
  if (!folder.valid()) return 0;
  std::size_t count = 0;
  for (; count < parts.size(); ++count) {
    Fd next(OpenAtRetrying(folder.get(), parts[count].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!next.valid()) break;
    folder = std::move(next);
  }
  return count;
}

void RemoveEmptyFolderChain(const std::string& root, const std::string& relative, std::size_t keep) {
  const std::vector<std::string> parts = Components(relative);
  Fd folder(OpenAtRetrying(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
  if (!folder.valid()) return;
  std::size_t depth = 0;
  for (; depth < parts.size(); ++depth) {
    Fd next(OpenAtRetrying(folder.get(), parts[depth].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
    if (!next.valid()) break;
    folder = std::move(next);
  }
  // Reached without links, so ".." of each folder is the one it was entered from.
  while (depth > keep) {
    Fd parent(OpenAtRetrying(folder.get(), "..", O_PATH | O_DIRECTORY));
    if (!parent.valid()) return;
    --depth;
    if (::unlinkat(parent.get(), parts[depth].c_str(), AT_REMOVEDIR) != 0) return;
    folder = std::move(parent);
  }
}

}  // namespace platform
