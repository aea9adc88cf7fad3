#include "platform/private_file_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/retrying_calls.h"

namespace platform {
namespace {

std::uint64_t PageBytes() {
  static const std::uint64_t bytes = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::uint64_t>(page) : std::uint64_t{4096};
  }();
  return bytes;
}

std::uint64_t PageDown(std::uint64_t offset) { return offset / PageBytes() * PageBytes(); }

class ClosingFd {
 public:
  explicit ClosingFd(int fd) : fd_(fd) {}
  ~ClosingFd() { CloseKeepingErrno(fd_); }
  ClosingFd(const ClosingFd&) = delete;
  ClosingFd& operator=(const ClosingFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads from `at` into the region until the file ends or the region is
// full; the bytes read, or -1 with errno set.
long long ReadInto(int fd, char* region, std::uint64_t at, std::uint64_t capacity) {
  const std::uint64_t first = at;
  while (at < capacity) {
    const ssize_t n = ::pread(fd, region + at, capacity - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    at += static_cast<std::uint64_t>(n);
  }
  return static_cast<long long>(at - first);
}

}  // namespace

PrivateFileMap::~PrivateFileMap() { Unmap(); }

PrivateFileMap::PrivateFileMap(PrivateFileMap&& other) noexcept { *this = std::move(other); }

PrivateFileMap& PrivateFileMap::operator=(PrivateFileMap&& other) noexcept {
  if (this == &other) return *this;
  Unmap();
  start_ = std::exchange(other.start_, nullptr);
  capacity_ = std::exchange(other.capacity_, 0);
  fileBytes_ = std::exchange(other.fileBytes_, 0);
  cleanEnd_ = std::exchange(other.cleanEnd_, 0);
  releasedTo_ = std::exchange(other.releasedTo_, 0);
  guard_ = std::move(other.guard_);
  return *this;
}

void PrivateFileMap::Unmap() {
  guard_ = TearGuard();
  if (start_ != nullptr) ::munmap(start_, capacity_);
  start_ = nullptr;
  capacity_ = fileBytes_ = cleanEnd_ = releasedTo_ = 0;
}

Status PrivateFileMap::Map(const std::string& path, std::uint64_t leastSpare, PrivateFileMap& out) {
  // Non-blocking: a FIFO planted at the name must not hold the open.
  const ClosingFd fd(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) return Status{errno != 0 ? errno : EIO, "open"};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Status{errno != 0 ? errno : EIO, "fstat"};
  if (!S_ISREG(st.st_mode)) return Status{ENODEV, "mmap"};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t spare = std::max<std::uint64_t>({size / 2, leastSpare, 1});
  const std::uint64_t capacity = PageDown(size + spare + PageBytes() - 1);
  void* region = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return Status{errno != 0 ? errno : ENOMEM, "mmap"};
  PrivateFileMap map;
  map.start_ = static_cast<char*>(region);
  map.capacity_ = capacity;
  std::uint64_t mapped = 0;
  if (size > 0 && ::mmap(region, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd.get(), 0) != MAP_FAILED) {
    mapped = size;
    map.guard_ = TearGuard(map.start_, size);
    // Only the last page may hold bytes past the file's end, which the
    // growth writes: the ones before it stay the file's.
    map.cleanEnd_ = PageDown(size);
    // The cache starts reading a file it does not hold yet, so the pass
    // over the pages waits on few of them.
    ::madvise(region, size, MADV_WILLNEED);
  }
  // Bytes past the mapping (all of a file that cannot be mapped, or what
  // was appended since the size was seen) are read in.
  const long long more = ReadInto(fd.get(), map.start_, mapped, capacity);
  if (more < 0) return Status{errno != 0 ? errno : EIO, "read"};
  map.fileBytes_ = mapped + static_cast<std::uint64_t>(more);
  // Grown past all the room: the whole file is not here.
  if (map.fileBytes_ == capacity) return Status{EFBIG, "read"};
  out = std::move(map);
  return {};
}

void PrivateFileMap::Write(std::uint64_t at, const char* bytes, std::uint64_t size) {
  if (size == 0) return;
  cleanEnd_ = std::min(cleanEnd_, PageDown(at));
  std::memcpy(start_ + at, bytes, size);
}

void PrivateFileMap::ReleaseBefore(std::uint64_t end) {
  const std::uint64_t to = std::min(PageDown(end), cleanEnd_);
  if (to <= releasedTo_) return;
  // Clean pages of a private mapping: dropping them loses nothing, as the
  // next touch maps the file's page again.
  ::madvise(start_ + releasedTo_, to - releasedTo_, MADV_DONTNEED);
  releasedTo_ = to;
}

}  // namespace platform
