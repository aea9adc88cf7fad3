#include "platform/start_report.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/retrying_calls.h"

namespace platform {
namespace {

// The word is one line; a program that says more is cut here.
constexpr std::size_t kLongestWord = 4096;

// The adopted write end; -1 when none, or once it is closed.
std::atomic<int> gAdopted{-1};

}  // namespace

StartReportPipe::StartReportPipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  readFd_ = ends[0];
  // Above the standard descriptors, which the started program's are
  // replaced with: a starter whose own are closed gets low numbers.
  writeFd_ = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 3);
  ::close(ends[1]);
}

StartReportPipe::~StartReportPipe() {
  CloseKeepingErrno(readFd_);
  CloseWriteEnd();
}

void StartReportPipe::CloseWriteEnd() {
  CloseKeepingErrno(writeFd_);
  writeFd_ = -1;
}

StartReportPipe::State StartReportPipe::Wait(int waitMs, std::string& said) {
  if (readFd_ < 0) return State::kClosed;
  pollfd watch{readFd_, POLLIN, 0};
  int ready;
  do ready = ::poll(&watch, 1, waitMs);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) return State::kOpen;
  char buffer[1024];
  ssize_t got;
  do got = ::read(readFd_, buffer, sizeof buffer);
  while (got < 0 && errno == EINTR);
  if (got > 0) {
    received_.append(buffer, std::min(static_cast<std::size_t>(got), kLongestWord - received_.size()));
    const std::size_t end = received_.find('\n');
    if (end == std::string::npos && received_.size() < kLongestWord) return State::kOpen;
    said = received_.substr(0, end);
    return State::kSaid;
  }
  CloseKeepingErrno(readFd_);
  readFd_ = -1;
  if (received_.empty()) return State::kClosed;
  said = received_;
  return State::kSaid;
}

bool AdoptStartReport(int fd) {
  struct stat facts {};
  if (fd <= 2 || ::fstat(fd, &facts) != 0 || !S_ISFIFO(facts.st_mode)) return false;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return false;
  CloseKeepingErrno(gAdopted.exchange(fd));
  return true;
}

void ReportStartFailure(const std::string& line) {
  const int fd = gAdopted.exchange(-1);
  if (fd < 0) return;
  const std::string text = line + "\n";
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    at += static_cast<std::size_t>(wrote);
  }
  CloseKeepingErrno(fd);
}

void CloseStartReport() { CloseKeepingErrno(gAdopted.exchange(-1)); }

}  // namespace platform
