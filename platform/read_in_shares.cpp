#include "platform/read_in_shares.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/retrying_calls.h"

namespace platform {
namespace {

constexpr std::uintptr_t kShareHugePage = 2u << 20;
// Below two huge pages a share is not worth a thread.
constexpr std::uint64_t kShareBytes = 2 * kShareHugePage;

struct ReadShareSpan {
  std::uint64_t from = 0, to = 0;  // the bytes of the file it reads
  std::uint64_t got = 0;           // bytes read from `from` on
  int error = 0;
};

void ReadOneShare(int fd, char* buffer, ReadShareSpan& share) {
  while (share.from + share.got < share.to) {
    const std::uint64_t at = share.from + share.got;
    const ssize_t n = ::pread(fd, buffer + at, share.to - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      share.error = errno != 0 ? errno : EIO;
      return;
    }
    if (n == 0) return;  // cut meanwhile
    share.got += static_cast<std::uint64_t>(n);
  }
}

class SharedReadFd {
 public:
  explicit SharedReadFd(int fd) : fd_(fd) {}
  ~SharedReadFd() { CloseKeepingErrno(fd_); }
  SharedReadFd(const SharedReadFd&) = delete;
  SharedReadFd& operator=(const SharedReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Status ReadWholeFileInShares(const std::string& path, FileBytes& out, std::size_t threads) {
  SharedReadFd fd(OpenRetrying(path.c_str(), O_RDONLY));
  if (fd.get() < 0) return Status{errno != 0 ? errno : EIO, "open"};
  struct stat st {};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  const std::uint64_t expected = regular ? static_cast<std::uint64_t>(st.st_size) : 0;
  FileBytes read;
  read.bytes.reset(new char[std::max<std::uint64_t>(expected, 1)]);
  if (expected >= 2 * kShareHugePage) {
    // The aligned part of the fresh buffer, before anything touches it.
    const auto base = reinterpret_cast<std::uintptr_t>(read.bytes.get());
    const auto start = (base + kShareHugePage - 1) & ~(kShareHugePage - 1);
    const auto end = (base + expected) & ~(kShareHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  // Shares end on huge page bounds of the buffer, so no page is faulted
  // by two threads.
  const std::uint64_t count =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(std::max<std::size_t>(threads, 1), expected / kShareBytes));
  const std::uint64_t shift = reinterpret_cast<std::uintptr_t>(read.bytes.get()) & (kShareHugePage - 1);
  std::uint64_t step = (expected + count - 1) / count;
  step = (step + kShareHugePage - 1) & ~(kShareHugePage - 1);
  std::vector<ReadShareSpan> shares(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t bound = i == 0 ? 0 : std::min(expected, i * step - std::min(shift, i * step));
    shares[i].from = bound;
    if (i > 0) shares[i - 1].to = bound;
  }
  shares.back().to = expected;
  {
    std::vector<std::thread> helpers;
    helpers.reserve(count - 1);
    try {
      for (std::uint64_t i = 1; i < count; ++i)
        helpers.emplace_back(ReadOneShare, fd.get(), read.bytes.get(), std::ref(shares[i]));
    } catch (const std::system_error&) {
      // No thread to spare: the shares not started are read here.
    }
    ReadOneShare(fd.get(), read.bytes.get(), shares[0]);
    for (std::uint64_t i = helpers.size() + 1; i < count; ++i) ReadOneShare(fd.get(), read.bytes.get(), shares[i]);
    for (std::thread& helper : helpers) helper.join();
  }
  // The bytes read are those up to the first share cut short.
  for (const ReadShareSpan& share : shares) {
    if (share.error != 0) return Status{share.error, "read"};
    read.size = share.from + share.got;
    if (share.from + share.got < share.to) break;
  }
  // What was appended meanwhile (or all of a file whose size said nothing).
  if (read.size == expected) {
    std::string more;
    for (;;) {
      const std::size_t had = more.size();
      more.resize(had + 4096);
      const ssize_t n = ::pread(fd.get(), more.data() + had, 4096, static_cast<off_t>(expected + had));
      const int error = errno;
      more.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (n < 0 && error == EINTR) continue;
      if (n < 0) return Status{error != 0 ? error : EIO, "read"};
      if (n == 0) break;
    }
    if (!more.empty()) {
      std::unique_ptr<char[]> whole(new char[expected + more.size()]);
      std::memcpy(whole.get(), read.bytes.get(), expected);
      std::memcpy(whole.get() + expected, more.data(), more.size());
      read.bytes = std::move(whole);
      read.size = expected + more.size();
    }
  }
  out = std::move(read);
  return {};
}

}  // namespace platform
