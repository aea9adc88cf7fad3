// A way to make writes fail as a full disk would, without filling one: every
// file this process writes is capped in size while the guard lives.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace testing_files {

// Caps the size of every file this process writes while it lives (a write
// beyond it fails with EFBIG instead of raising SIGXFSZ). Process-wide: hold
// it only while no other thread of the test writes.
class FileSizeCap {
 public:
  explicit FileSizeCap(rlim_t bytes) : oldSignal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit capped = old_;
    capped.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &capped);
  }
  ~FileSizeCap() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  FileSizeCap(const FileSizeCap&) = delete;
  FileSizeCap& operator=(const FileSizeCap&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int);
};

}  // namespace testing_files
